#pragma once
// Presentation timestamps of a media file's video stream, for the
// presentation-time index and the frame-rate correction of the media probe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt {

class MltRuntime;

namespace timestamps {

inline constexpr std::uint64_t kMaxTimestampLimit = 2'097'152;
inline constexpr std::uint64_t kMaxTimestampTimeoutMs = 60'000;

// The video stream's presentation times in milliseconds, sorted and unique;
// at most `limit` of them, found within `timeout`.
std::expected<std::vector<std::uint32_t>, MltError> probe_presentation_timestamps(
    const MltRuntime& runtime, const std::filesystem::path& path, std::uint64_t limit,
    std::chrono::nanoseconds timeout);

// Sorted ascending, repeats removed.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> values);

}  // namespace timestamps

}  // namespace tavik::mlt
