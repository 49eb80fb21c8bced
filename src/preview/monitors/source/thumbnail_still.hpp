#pragma once
// The still shown in the Source monitor while an HTML graphic's first frame
// renders: the item's thumbnail at one third brightness. The thumbnail's
// path comes from the project file, so the picture is sized from its header
// before anything is decoded, and one larger than the monitor can draw is
// skipped like an undecodable one rather than decoded into a huge buffer.
//
//   if (auto still = dimmed_thumbnail_still(*item.thumbnail_path)) present(still->bgra, …);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "preview/state_types.hpp"

namespace tavik::commands::metal_preview::source {

// The monitor's drawable limit: a larger still could not be shown anyway.
inline constexpr std::uint32_t kStillMaxSide = preview::kMaxDrawableSide;
// A thumbnail file larger than this is not a thumbnail.
inline constexpr std::uint64_t kStillMaxFileBytes = std::uint64_t{256} << 20;

struct DimmedStill {
    std::vector<std::uint8_t> bgra;  // packed, stride width × 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Straight RGBA to opaque BGRA with each colour channel divided by 3.
std::vector<std::uint8_t> dimmed_bgra(std::span<const std::uint8_t> rgba);

// The image at `path` (format by its extension: png, jpg/jpeg, webp, bmp,
// gif) dimmed; none when the file is missing, not a regular file, of
// another format, empty, wider or taller than kStillMaxSide, or does not
// decode. Blocking.
std::optional<DimmedStill> dimmed_thumbnail_still(const std::filesystem::path& path);

}  // namespace tavik::commands::metal_preview::source
