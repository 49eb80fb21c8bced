#pragma once
// Thumbnails of HTML compositions: one frame drawn by the offscreen HTML
// engine. Without an engine (none is installed in this build yet) there is
// no picture, and callers show none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavik::html_composition_frames {

// The composition's frame at `seconds` as a PNG of exactly width × height;
// nothing when the engine draws nothing (not running, a failed paint) or the
// frame cannot be encoded. Blocking.
std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& document, double seconds,
                                                       std::uint32_t width, std::uint32_t height);

}  // namespace tavik::html_composition_frames
