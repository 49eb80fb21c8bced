#pragma once
// Thumbnails of HTML compositions: frames drawn by the offscreen HTML
// engine over a checkerboard. Without an engine there is no picture, and
// callers show none. Thumbnails and strips take THUMBNAIL_LANE, so one
// thumbnail job uses the engine at a time.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tavik::html_composition_frames {

extern std::mutex THUMBNAIL_LANE;

// The composition's frame at `seconds` as a PNG fitted inside width × height
// (aspect kept); nothing when the engine draws nothing (not running, a failed paint) or the
// frame cannot be encoded. Blocking.
std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& document, double seconds,
                                                       std::uint32_t width, std::uint32_t height);

// The composition's frames at `times` side by side, each cell exactly
// width × height, as one PNG; nothing when any frame is not drawn or the
// strip cannot be encoded. Blocking.
std::optional<std::vector<std::uint8_t>> strip_png(const std::filesystem::path& document, std::span<const double> times,
                                                   std::uint32_t width, std::uint32_t height);

}  // namespace tavik::html_composition_frames
