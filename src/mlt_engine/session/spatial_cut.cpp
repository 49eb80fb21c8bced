#include "mlt_engine/session/spatial_cut.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>

#include "preview/scrub_diag.hpp"
#include "tavik-mlt/timeline/split_plates.hpp"

namespace tavik::mlt_engine::session {

namespace {

namespace tl = mlt::timeline;

std::string optional_text(const std::optional<std::uint32_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

// The first compared track that differs while the layer's track has clips.
std::optional<std::size_t> first_changed_track(const tl::TimelineSpec& program, const tl::TimelineSpec& layer) {
    const auto compared = std::min(program.tracks.size(), layer.tracks.size());
    for (std::size_t i = 0; i < compared; ++i) {
        if (!layer.tracks[i].clips.empty() && !(program.tracks[i] == layer.tracks[i])) return i;
    }
    return std::nullopt;
}

void log_mismatch(std::string_view name, const tl::TimelineSpec& program, const tl::TimelineSpec& layer) {
    if (!preview::scrub_diag_enabled()) return;
    const auto changed = first_changed_track(program, layer);
    preview::scrub_diag_line(fmt::format(
        "spatial_cut {} mismatch tracks={}/{} profile_eq={} duration={}/{} first_changed_track={}", name,
        program.tracks.size(), layer.tracks.size(), program.profile == layer.profile,
        optional_text(program.explicit_duration), optional_text(layer.explicit_duration),
        changed ? std::to_string(*changed) : std::string("none")));
}

std::string clip_description(const tl::TrackSpec* track) {
    if (track == nullptr || track->clips.empty()) return "none";
    const tl::ClipSpec& clip = track->clips.front();
    return fmt::format("transform={} crop={} filters={} input_color={} start={} dur={}",
                       clip.transform ? "some" : "none", clip.crop ? "some" : "none",
                       clip.video_filters.size(), clip.input_color ? "some" : "none", clip.timeline_start,
                       clip.duration);
}

bool same_sources(const tl::TrackSpec& a, const tl::TrackSpec& b) {
    return std::ranges::equal(a.clips, b.clips,
                              [](const tl::ClipSpec& x, const tl::ClipSpec& y) { return x.source == y.source; });
}

void log_source_mismatch(const tl::TimelineSpec& program, const tl::TimelineSpec& isolated) {
    if (!preview::scrub_diag_enabled()) return;
    const auto layer = std::ranges::find_if(isolated.tracks, [](const tl::TrackSpec& t) { return !t.clips.empty(); });
    const tl::TrackSpec* isolated_track = layer == isolated.tracks.end() ? nullptr : &*layer;
    std::optional<std::size_t> program_track;
    if (isolated_track != nullptr) {
        for (std::size_t i = 0; i < program.tracks.size(); ++i) {
            if (same_sources(program.tracks[i], *isolated_track)) {
                program_track = i;
                break;
            }
        }
    }
    const tl::TrackSpec* program_side = program_track ? &program.tracks[*program_track] : nullptr;
    preview::scrub_diag_line(fmt::format(
        "spatial_cut source mismatch tracks={}/{} profile_eq={} program_track={} program[{}] isolated[{}]",
        program.tracks.size(), isolated.tracks.size(), program.profile == isolated.profile,
        program_track ? std::to_string(*program_track) : std::string("none"), clip_description(program_side),
        clip_description(isolated_track)));
}

}  // namespace

std::expected<SpatialCut, MltSessionError> cut_spatial_sources(CachedGraph& cached, std::uint32_t frame,
                                                               SpatialCutRequest request) {
    const tl::TimelineSpec& program = cached.spec;
    std::optional<tl::split_plates::TrackMask> below_mask;
    std::optional<tl::split_plates::TrackMask> above_mask;
    bool mismatch = false;
    if (request.below) {
        below_mask = tl::split_plates::plate_track_mask(program, *request.below, frame);
        if (!below_mask) {
            log_mismatch("below", program, *request.below);
            mismatch = true;
        }
    }
    if (request.above) {
        above_mask = tl::split_plates::plate_track_mask(program, *request.above, frame);
        if (!above_mask) {
            log_mismatch("above", program, *request.above);
            mismatch = true;
        }
    }

    SpatialCut cut;
    // Plates of one side without the other's would not stack into the
    // program: a mismatch on either side renders neither.
    if (!mismatch && (below_mask || above_mask)) {
        auto plates = cached.graph.render_split_plates(program, frame, below_mask, above_mask);
        if (!plates) return std::unexpected(MltSessionError(std::move(plates.error())));
        cut.below = std::move(plates->below);
        cut.above = std::move(plates->above);
    }
    if (request.isolated) {
        auto isolated = cached.graph.render_isolated(program, *request.isolated, frame);
        if (!isolated) return std::unexpected(MltSessionError(std::move(isolated.error())));
        if (*isolated) {
            cut.isolated = std::move(**isolated);
        } else {
            log_source_mismatch(program, *request.isolated);
        }
    }
    return cut;
}

}  // namespace tavik::mlt_engine::session
