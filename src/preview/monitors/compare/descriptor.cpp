#include "preview/monitors/compare/descriptor.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "preview/monitors/compare/compare_support.hpp"
#include "mlt_engine/frame/locks.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "preview/descriptor_builder.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/siphash.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::compare {

std::uint16_t quantize_split(float split) {
    const double clamped = std::isnan(split) ? 0.0 : std::clamp(static_cast<double>(split), 0.0, 1.0);
    // std::round rounds halves away from zero; the clamp keeps it positive.
    const double scaled = std::round(clamped * 10000.0);
    return static_cast<std::uint16_t>(std::min(scaled, 65535.0));
}

std::uint64_t compare_key(std::uint64_t left_identity, std::uint64_t right_identity, std::uint16_t quantized_split) {
    utils::SipHash13 hasher;
    hasher.write_le<std::uint64_t>(left_identity);
    hasher.write_le<std::uint64_t>(right_identity);
    hasher.write_le<std::uint16_t>(quantized_split);
    return hasher.finish();
}

Result<CompareDescriptor> compare_descriptor_for(const types::ProjectState& project, std::string_view sequence_id,
                                                 std::uint64_t sequence_revision, double time, float split) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(sequence_id);
    if (!id) {
        return std::unexpected(playback_error("invalid sequence_id: " + json::detail::uuid_parse_error(sequence_id)));
    }
    const auto found = std::ranges::find_if(project.sequences, [&](const types::Sequence& s) { return s.id == *id; });
    if (found == project.sequences.end()) {
        return std::unexpected(playback_error("sequence " + std::string(sequence_id) + " not found"));
    }
    const auto& builder = preview::descriptor::descriptor_builder();
    auto left = mlt_engine::build_mlt_program_descriptor(*found, project.media_items, sequence_revision, false, time,
                                                         builder);
    if (!left) {
        return std::unexpected(playback_error("compare left descriptor build failed: " + left.error().to_string()));
    }
    auto right = mlt_engine::build_mlt_program_descriptor(*found, project.media_items, sequence_revision, true, time,
                                                          builder);
    if (!right) {
        return std::unexpected(playback_error("compare right descriptor build failed: " + right.error().to_string()));
    }
    CompareDescriptor out;
    // The left build says whether the time lies past the end: no frame index.
    out.past_end = !left->index.has_value();
    out.quantized_split = quantize_split(split);
    out.compare_key = compare_key(left->descriptor.content_hash, right->descriptor.content_hash, out.quantized_split);
    out.left = std::move(left->descriptor);
    out.right = std::move(right->descriptor);
    return out;
}

runtime::Task<Result<std::optional<CompareDescriptor>>> build_compare_descriptor(
    std::shared_ptr<state::app::AppState> state, std::string sequence_id, double time, float split, bool try_only) {
    auto project = co_await mlt_frame::read_project_for(state->project.project, try_only);
    if (!project || !*project) co_return std::optional<CompareDescriptor>{};
    const std::uint64_t revision = state->cache.sequence_version();
    Result<CompareDescriptor> described = compare_descriptor_for(**project, sequence_id, revision, time, split);
    // The read lock goes before anything else happens.
    project.reset();
    if (!described) co_return std::unexpected(std::move(described.error()));
    co_return std::optional<CompareDescriptor>(std::move(*described));
}

}  // namespace tavik::commands::metal_preview::compare
