#include "previz_cuts/cuts_validate.hpp"

#include <cmath>
#include <string_view>
#include <unordered_set>

namespace tavik::previz_scene::cuts {

namespace {

constexpr double kFrameTolerance = 0.000001;  // in frames
constexpr double kJoinTolerance = 0.0000001;  // in seconds
constexpr double kMaxEndFrame = 2147483647.0;

bool on_frame_grid(double frames) { return std::fabs(frames - std::round(frames)) < kFrameTolerance; }

bool frame_aligned(const previz_cuts::CameraCut& cut, double fps) {
    const double start = cut.start_sec;
    const double end = cut.end_sec;
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0.0) return false;
    if (!(end * fps <= kMaxEndFrame)) return false;
    if (!on_frame_grid(start * fps) || !on_frame_grid(end * fps)) return false;
    return std::round((end - start) * fps) >= 1.0;
}

Result<void> cut_refused(std::string_view message) {
    return std::unexpected(TavikError::edit_rejected(std::string(message)));
}

}  // namespace

Result<void> validate(std::span<const previz_cuts::CameraCut> cuts, std::span<const std::string> camera_ids,
                      double fps) {
    if (!(std::isfinite(fps) && fps > 0.0)) return cut_refused("camera cuts need a positive frame rate");
    if (cuts.size() > kMaxCuts) return cut_refused("a scene can contain at most 1000 camera cuts");
    if (cuts.empty()) return {};
    const std::unordered_set<std::string_view> known(camera_ids.begin(), camera_ids.end());
    for (std::size_t i = 0; i != cuts.size(); ++i) {
        const previz_cuts::CameraCut& cut = cuts[i];
        if (!known.contains(cut.camera_id)) return cut_refused("a cut's camera no longer exists");
        if (!frame_aligned(cut, fps)) {
            return cut_refused("camera cuts must have frame-aligned times and last at least one frame");
        }
        if (i > 0 && !(std::fabs(cuts[i - 1].end_sec - cut.start_sec) <= kJoinTolerance)) {
            return cut_refused("camera cuts must be contiguous, without gaps or overlaps");
        }
    }
    return {};
}

}  // namespace tavik::previz_scene::cuts
