#pragma once
// Contact sheets for the agent: several pictures laid out as one, equal
// tiles in a grid, left to right then top to bottom, each with a short
// caption under it, sized so that the model sees every tile as large as it
// can within a bounded sheet.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavik::commands::agent_tools::look_sheet {

inline constexpr double kSideLimit = 1280;
inline constexpr double kTilePixelBudget = 937664;
inline constexpr std::uint32_t kGap = 4;

// Straight 8-bit RGBA rows, top down.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Columns and tile width for `n` tiles of aspect `aspect` (width / height):
// the largest tiles that keep a row and a column of tiles within the side
// limit and all tiles within the pixel budget; on a tie the more columns.
std::pair<std::uint32_t, std::uint32_t> sheet_grid(std::size_t n, double aspect);

// The sheet: every tile scaled to the first tile's aspect, a caption band
// under each, label i under tile i (extra labels ignored). No tiles: one
// transparent pixel.
Picture contact_sheet(const std::vector<Picture>& tiles, const std::vector<std::string>& labels);

// Reads each PNG file as a picture, lays them out with their captions and
// writes the sheet as "look-{uuid}.png" in the stills folder, which must
// exist. Internal "look sheet: {error}" when a picture cannot be read (then
// nothing is written), Io "look sheet: {error}" when the sheet cannot be
// written. Blocking.
Result<std::string> write_contact_sheet(const std::vector<std::string>& paths, const std::vector<std::string>& labels);

}  // namespace tavik::commands::agent_tools::look_sheet
