#pragma once
// Which source MLT opens for a clip and at what rate: resource texts, the
// retiming notions and the source-time curve of a time-remapped clip.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::source_timing {

// The path's bytes; a zero byte cannot reach MLT.
std::expected<std::string, MltError> path_cstring(const std::filesystem::path& path);
// "avformat-novalidate:" + path.
std::expected<std::string, MltError> media_resource(const std::filesystem::path& path);
// "<rate>:avformat-novalidate:" + path, for MLT's timewarp producer.
std::expected<std::string, MltError> timewarp_resource(const std::filesystem::path& path,
                                                       double rate);

// No speed curve, a non-zero rate off 1 (−1 is retimed).
bool retimed(const ClipSpec& clip);
// No speed curve, a non-zero rate whose magnitude is off 1 (−1 is not).
bool speed_changed(const ClipSpec& clip);
// A speed curve, or a rate of exactly 0.
bool time_remapped(const ClipSpec& clip);

// Source time in seconds for output frames of the clip (value, frame,
// interpolation 1).
std::vector<AutomationPoint> timeremap_time_curve(const ClipSpec& clip, double fps);

}  // namespace tavik::mlt::timeline::source_timing
