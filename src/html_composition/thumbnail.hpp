#pragma once
// Thumbnails of HTML compositions: one frame drawn by the offscreen HTML
// engine. Without an engine (none is installed in this build yet) there is
// no picture, and callers show none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tavik::html_composition_frames {

// The composition's frame at `seconds` as a PNG of exactly width × height;
// nothing when the engine draws nothing (not running, a failed paint) or the
// frame cannot be encoded. Blocking.
std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& document, double seconds,
                                                       std::uint32_t width, std::uint32_t height);

// The composition's frames at `times` side by side, each cell exactly
// width × height, as one PNG; nothing when any frame is not drawn or the
// strip cannot be encoded. Blocking.
std::optional<std::vector<std::uint8_t>> strip_png(const std::filesystem::path& document, std::span<const double> times,
                                                   std::uint32_t width, std::uint32_t height);

}  // namespace tavik::html_composition_frames
