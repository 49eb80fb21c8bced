#include "preview/text_raster/ass_drawing_metrics.hpp"

#include <algorithm>
#include <cmath>

#include "preview/text_raster/ass_drawing_tokens.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

namespace {

struct Box {
    bool empty = true;
    std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    void extend(const DrawingPoint& p) {
        if (empty) {
            min_x = max_x = p.x;
            min_y = max_y = p.y;
            empty = false;
            return;
        }
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    void extend(const std::vector<DrawingPoint>& points) {
        for (const auto& p : points) extend(p);
    }
};

// The box the drawing's commands enclose, or none when an opening `n`
// makes the drawing unusable.
std::optional<Box> drawing_box(const std::vector<DrawingCommand>& commands) {
    Box box;
    bool open = false;
    bool moved = false;
    std::size_t taken = 0;
    for (const auto& command : commands) {
        const auto& pts = command.points;
        switch (command.letter) {
            case 'm':
                box.extend(pts);
                open = open || !pts.empty();
                moved = true;
                taken += pts.size();
                break;
            case 'n':
                if (!moved && !open && !pts.empty()) return std::nullopt;
                box.extend(pts);
                open = open || !pts.empty();
                taken += pts.size();
                break;
            case 'l':
                if (open) box.extend(pts);
                break;
            case 'b':
                if (open) {
                    for (std::size_t i = 0; i < pts.size() / 3 * 3; ++i) box.extend(pts[i]);
                }
                break;
            case 's':
                if (open && pts.size() >= 3) box.extend(pts);
                break;
            case 'p':
                if (taken > 2) box.extend(pts);
                break;
            default: break;
        }
    }
    return box;
}

double resolution(float value) { return std::isnan(value) ? 1.0 : std::max(double(value), 1.0); }

}  // namespace

double drawing_divisor(std::int64_t level) {
    return std::ldexp(1.0, static_cast<int>(std::clamp<std::int64_t>(level - 1, -2000, 2000)));
}

std::optional<DrawingPlacement> drawing_placement(const TextRunSpec& run, std::uint32_t frame_width,
                                                  std::uint32_t frame_height) {
    if (!run.ass_drawing) return std::nullopt;
    const auto& drawing = *run.ass_drawing;
    const auto box = drawing_box(drawing_commands(tokenize(drawing.drawing)));
    if (!box || box->empty || drawing.scale < 1) return DrawingPlacement{};

    const double divisor = drawing_divisor(drawing.scale);
    DrawingPlacement p;
    p.x_factor = (double(frame_width) / resolution(run.play_res_x)) / divisor / 64.0 * (double(run.scale_x) / 100.0);
    p.y_factor = (double(frame_height) / resolution(run.play_res_y)) / divisor / 64.0 * (double(run.scale_y) / 100.0);
    // Edge differences in 64 bits before holding them to 32: INT32_MAX − INT32_MIN
    // overflows a 32-bit subtraction.
    const std::int32_t span_x = saturate_i32(std::int64_t(box->max_x) - box->min_x);
    const std::int32_t span_y = saturate_i32(std::int64_t(box->max_y) - box->min_y);
    p.min_x = box->min_x * p.x_factor;
    p.max_x = box->max_x * p.x_factor;
    p.min_y = box->min_y * p.y_factor;
    p.max_y = box->max_y * p.y_factor;
    p.descent = double(drawing.baseline_offset) * 64.0 * p.y_factor;
    p.ascent = span_y * p.y_factor - p.descent;
    p.width = span_x * p.x_factor;
    return p;
}

}  // namespace tavik::preview::text_raster
