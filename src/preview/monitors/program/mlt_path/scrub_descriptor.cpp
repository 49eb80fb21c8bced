// The scrub descriptor: the frame a Program request shows, described on the
// sequence's frame grid before the request is submitted, so that requests
// for two times inside one frame name the same frame.

#include <algorithm>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "mlt_engine/frame/pregrade.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "preview/descriptor_builder.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

}  // namespace

Result<ScrubDescriptor> scrub_descriptor_for(const types::ProjectState& project, std::string_view sequence_id,
                                             std::uint64_t sequence_revision, bool preview_effects, bool pregrade,
                                             double time) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(sequence_id);
    if (!id) return std::unexpected(playback("invalid sequence_id: " + json::detail::uuid_parse_error(sequence_id)));
    const auto found = std::ranges::find_if(project.sequences, [&](const types::Sequence& s) { return s.id == *id; });
    if (found == project.sequences.end()) {
        return std::unexpected(playback("sequence " + id->to_string() + " not found"));
    }

    ScrubDescriptor out;
    if (pregrade) {
        auto [sequence, sequences] = mlt_frame::pregrade::pregrade_sequences(*found, project.sequences);
        out.sequence = std::move(sequence);
        out.sequences = std::move(sequences);
    } else {
        out.sequence = *found;
        out.sequences = project.sequences;
    }
    out.media_items = project.media_items;

    auto built = mlt_engine::build_mlt_program_descriptor(out.sequence, out.media_items, sequence_revision,
                                                          preview_effects, time,
                                                          ::tavik::preview::descriptor::descriptor_builder());
    if (!built) return std::unexpected(playback("MLT scrub descriptor build failed: " + built.error().to_string()));
    out.descriptor = std::move(built->descriptor);
    out.frame_index = built->index;
    out.past_end = !built->index.has_value();
    // Past the end the grid has no frame: the requested time stands.
    out.frame_time = out.past_end ? time : built->seconds;
    return out;
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
