#pragma once
// A graphic against the reference shot it copies: its frames 0.1 s apart
// scored against the reference's frames at the same seconds, on the
// reference's 96 px scan grid in 8 × 8 cells, and the moments that differ
// most, told to the model as the reference match.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics_motion.hpp"

namespace tavik::commands::agent_tools::tools_graphics_match {

using tools_graphics_motion::LumaFrames;
using tools_graphics_motion::LumaMap;

inline constexpr std::uint32_t kCell = 8;
inline constexpr std::size_t kWorstFrames = 5;
// Frames closer than this to one already chosen are passed over.
inline constexpr std::size_t kFramesApart = 5;

// One graphic frame against one reference frame (differences × 100 / 255).
struct PairScore {
    double worst = 0;       // the most different cell's mean difference
    double mean = 0;        // the whole frame's
    std::size_t cell = 0;   // the worst cell, row by row
};

// The graphic's map resampled to the reference's size, nearest neighbour;
// a copy when the sizes are equal.
LumaMap fitted(const LumaMap& map, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
               std::uint32_t target_height);

// The two maps compared on a width × height grid in 8 × 8 cells; a byte
// beyond a map's end reads as 0.
PairScore frame_diff(const LumaMap& a, const LumaMap& b, std::uint32_t width, std::uint32_t height);

// Where a cell lies on the grid: "center", or "top left" … "bottom right".
std::string place(std::size_t cell, std::uint32_t width, std::uint32_t height);

// Graphic frame against reference frame, on the reference's grid.
PairScore pair_score(const LumaMap& graphic, std::uint32_t graphic_width, std::uint32_t graphic_height,
                     const LumaMap& reference, std::uint32_t reference_width, std::uint32_t reference_height);

// Frame indexes by worst value, highest first; equal values keep frame order.
std::vector<std::size_t> frame_order(std::span<const PairScore> scores);

// {"diff", "reference_sec", "time_sec", "where"} of chosen frame `index`.
nlohmann::json worst_frame(std::size_t index, const PairScore& score, double reference_start_sec,
                           std::uint32_t reference_width, std::uint32_t reference_height);

// {"mean_diff", "note", "worst"} of the graphic (10 per second from its
// second 0) against the reference (10 per second from its media's second 0)
// starting at `reference_start_sec`; none when no frame pairs.
std::optional<nlohmann::json> reference_match(const LumaFrames& reference, const LumaFrames& graphic,
                                              double reference_start_sec);

}  // namespace tavik::commands::agent_tools::tools_graphics_match
