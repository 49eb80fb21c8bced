#pragma once
// The presentation times of one video stream, read packet by packet with
// libavformat under a deadline. Debian's MLT builds no presentation-time
// index of its own, so the probe reads the packets itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tavik::mlt::media_probe {

// What the scan stores when it fails: "timeout" when it ran out of time,
// another text otherwise.
inline constexpr const char* kScanTimedOut = "timeout";

// The stream's presentation times in milliseconds from the stream's start,
// in packet order (at most `limit` + 1, so that an overflow shows), or the
// failure text.
std::variant<std::vector<std::uint32_t>, std::string> scan_presentation_times(
    const std::string& path, int stream_index, std::uint64_t limit,
    std::chrono::steady_clock::time_point deadline);

}  // namespace tavik::mlt::media_probe
