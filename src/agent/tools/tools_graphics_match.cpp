#include "agent/tools/tools_graphics_match.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>

namespace tavik::commands::agent_tools::tools_graphics_match {

namespace {

constexpr std::string_view kMatchNote =
    "Every frame 0.1 s apart against the reference at the same second, as luma on the 96 px scan grid in 8 px cells: "
    "diff is the most different cell (0 the same, 100 black against white) and where is that part of the frame. "
    "Your own look and words keep it above 0; a moment far above the rest is where to look — an empty frame, a "
    "missing beat, a late arrival. Preview it with reference set.";

std::size_t match_cells_along(std::uint32_t side) { return (std::size_t(side) + kCell - 1) / kCell; }

double match_one_decimal(double value) { return std::round(value * 10) / 10; }

std::uint8_t match_byte_at(const LumaMap& map, std::size_t index) { return index < map.size() ? map[index] : 0; }

}  // namespace

LumaMap fitted(const LumaMap& map, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
               std::uint32_t target_height) {
    if (width == target_width && height == target_height) return map;
    LumaMap out(std::size_t(target_width) * target_height, 0);
    const std::uint64_t across = std::max<std::uint32_t>(target_width, 1);
    const std::uint64_t down = std::max<std::uint32_t>(target_height, 1);
    const std::uint64_t last_x = width > 0 ? width - 1 : 0;
    const std::uint64_t last_y = height > 0 ? height - 1 : 0;
    for (std::uint64_t y = 0; y < target_height; ++y) {
        const std::uint64_t from_y = std::min(y * height / down, last_y);
        for (std::uint64_t x = 0; x < target_width; ++x) {
            const std::uint64_t from_x = std::min(x * width / across, last_x);
            out[y * target_width + x] = match_byte_at(map, from_y * width + from_x);
        }
    }
    return out;
}

PairScore frame_diff(const LumaMap& a, const LumaMap& b, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return {};
    const std::size_t columns = match_cells_along(width);
    std::vector<std::uint64_t> sums(columns * match_cells_along(height), 0);
    std::vector<std::uint64_t> counts(sums.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t index = y * width + x;
            const auto difference = std::uint64_t(std::abs(int(match_byte_at(a, index)) - int(match_byte_at(b, index))));
            const std::size_t cell = (y / kCell) * columns + x / kCell;
            sums[cell] += difference;
            counts[cell] += 1;
            total += difference;
        }
    }
    PairScore score;
    for (std::size_t cell = 0; cell < sums.size(); ++cell) {
        const double value = double(sums[cell]) / double(std::max<std::uint64_t>(counts[cell], 1)) * 100 / 255;
        if (cell == 0 || std::strong_order(value, score.worst) != std::strong_ordering::less) {
            score.worst = value;
            score.cell = cell;
        }
    }
    score.mean = double(total) / double(std::max<std::uint64_t>(std::uint64_t(width) * height, 1)) * 100 / 255;
    return score;
}

std::string place(std::size_t cell, std::uint32_t width, std::uint32_t height) {
    const std::size_t columns = std::max<std::size_t>(match_cells_along(width), 1);
    const std::size_t rows = std::max<std::size_t>(match_cells_along(height), 1);
    const std::size_t vertical = std::min<std::size_t>((cell / columns) * 3 / rows, 2);
    const std::size_t horizontal = std::min<std::size_t>((cell % columns) * 3 / columns, 2);
    static constexpr std::string_view kVertical[] = {"top", "middle", "bottom"};
    static constexpr std::string_view kHorizontal[] = {"left", "center", "right"};
    if (vertical == 1 && horizontal == 1) return "center";
    return std::string(kVertical[vertical]) + " " + std::string(kHorizontal[horizontal]);
}

PairScore pair_score(const LumaMap& graphic, std::uint32_t graphic_width, std::uint32_t graphic_height,
                     const LumaMap& reference, std::uint32_t reference_width, std::uint32_t reference_height) {
    const LumaMap on_grid = fitted(graphic, graphic_width, graphic_height, reference_width, reference_height);
    return frame_diff(reference, on_grid, reference_width, reference_height);
}

std::vector<std::size_t> frame_order(std::span<const PairScore> scores) {
    std::vector<std::size_t> order(scores.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return std::strong_order(scores[a].worst, scores[b].worst) == std::strong_ordering::greater;
    });
    return order;
}

nlohmann::json worst_frame(std::size_t index, const PairScore& score, double reference_start_sec,
                           std::uint32_t reference_width, std::uint32_t reference_height) {
    const double offset = double(index) / 10;
    return {
        {"time_sec", match_one_decimal(offset)},
        {"reference_sec", match_one_decimal(reference_start_sec + offset)},
        {"diff", match_one_decimal(score.worst)},
        {"where", place(score.cell, reference_width, reference_height)},
    };
}

std::optional<nlohmann::json> reference_match(const LumaFrames& reference, const LumaFrames& graphic,
                                              double reference_start_sec) {
    const double shift = std::round(reference_start_sec * 10);
    const auto skipped = std::size_t(shift > 0 ? std::min(shift, double(reference.maps.size())) : 0);
    const std::size_t pairs = std::min(graphic.maps.size(), reference.maps.size() - skipped);
    if (pairs == 0) return std::nullopt;
    std::vector<PairScore> scores;
    scores.reserve(pairs);
    double mean_sum = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        scores.push_back(pair_score(graphic.maps[k], graphic.width, graphic.height, reference.maps[k + skipped],
                                    reference.width, reference.height));
        mean_sum += scores.back().mean;
    }
    std::vector<std::size_t> chosen;
    for (const std::size_t index : frame_order(scores)) {
        if (chosen.size() == kWorstFrames) break;
        const bool near = std::ranges::any_of(chosen, [index](std::size_t taken) {
            return (index > taken ? index - taken : taken - index) < kFramesApart;
        });
        if (!near) chosen.push_back(index);
    }
    nlohmann::json worst = nlohmann::json::array();
    for (const std::size_t index : chosen) {
        worst.push_back(worst_frame(index, scores[index], reference_start_sec, reference.width, reference.height));
    }
    return nlohmann::json{
        {"mean_diff", match_one_decimal(mean_sum / double(pairs))},
        {"note", kMatchNote},
        {"worst", std::move(worst)},
    };
}

}  // namespace tavik::commands::agent_tools::tools_graphics_match
