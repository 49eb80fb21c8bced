#pragma once
// The render plan that fits a reference video for a generation: its one
// clip at the source's rate, at most 1920 pixels on the longer displayed
// side with square pixels, optionally held on its last frame until a
// minimum duration, encoded as H.264 in an MP4 at a target bitrate. The
// caller renders it and lowers the bitrate while the file is too large.

#include <cstdint>
#include <utility>

#include "base/error.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::reference_fit {

using FitPlan = std::pair<mlt::timeline::TimelineSpec, mlt::timeline::ExportOptions>;

// The longer displayed side of a fitted video, at most.
inline constexpr double kMaxFitVideoSide = 1920;

// Internal "MLT reference-fit plan failed: …" when the source timeline
// cannot be built; Io "fit_reference_media: video has no picture" for media
// without a picture size.
Result<FitPlan> build_mlt_fit_plan(const types::MediaItem& media, std::uint64_t video_bitrate, bool extend,
                                   double min_duration_secs);

}  // namespace tavik::commands::reference_fit
