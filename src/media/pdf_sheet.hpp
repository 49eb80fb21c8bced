#pragma once
// The first pages of a PDF side by side in one picture, for the agent's
// check of a printed document: up to 12 pages tiled on a grey sheet of at
// most 1568 × 1568 pixels, with a caption naming what it shows.
// Synchronous and blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavik::commands::media::pdf_sheet {

inline constexpr std::uint32_t kSheetSide = 1568;
inline constexpr std::uint32_t kGap = 16;
inline constexpr std::size_t kMaxPages = 12;

// PNG bytes and the caption, or a message (the page commands' errors as
// their display text).
std::expected<std::pair<std::vector<std::uint8_t>, std::string>, std::string> page_sheet(
    const std::filesystem::path& path);

}  // namespace tavik::commands::media::pdf_sheet
