#include "preview/text_raster/transformed/perspective_raster.hpp"

#include <algorithm>
#include <cmath>

#include "preview/text_raster/ass_clip.hpp"
#include "preview/text_raster/transformed/rasterize_2d.hpp"
#include "preview/text_raster/transformed/warp.hpp"

namespace tavik::preview::text_raster::transformed::perspective_raster {

namespace {

void make_invisible(TextRunSpec& run) {
    run.fill_color.alpha = 0;
    run.outline.reset();
    run.shadow.reset();
    run.karaoke.reset();
}

bool same_camera(const TextRunSpec& a, const TextRunSpec& b) {
    return a.rotation_x == b.rotation_x && a.rotation_y == b.rotation_y &&
           a.perspective_play_res_y == b.perspective_play_res_y;
}

bool turned(const TextRunSpec& run) { return run.rotation_x != 0 || run.rotation_y != 0; }

// The base is warped only when it has a box and every run that draws
// anything shares the first such run's camera.
const TextRunSpec* base_camera(const ActiveTextLayer& layer) {
    if (!layer.background) return nullptr;
    const TextRunSpec* first = nullptr;
    for (const TextRunSpec& run : layer.runs) {
        if (run.length_utf16 == 0) continue;
        if (first == nullptr) {
            if (!turned(run)) return nullptr;
            first = &run;
        } else if (!same_camera(*first, run)) {
            return nullptr;
        }
    }
    return first;
}

std::uint8_t rounded_byte(double value) { return std::uint8_t(std::clamp(std::round(value), 0.0, 255.0)); }

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> run_groups(const ActiveTextLayer& layer) {
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t start = 0;
    while (start < layer.runs.size()) {
        std::size_t end = start + 1;
        while (end < layer.runs.size() && same_camera(layer.runs[start], layer.runs[end])) ++end;
        groups.emplace_back(start, end);
        start = end;
    }
    return groups;
}

std::expected<CaptionBitmap, MetalPreviewError> composite(const std::vector<CaptionBitmap>& pieces) {
    float left = HUGE_VALF, top = HUGE_VALF, right = -HUGE_VALF, bottom = -HUGE_VALF;
    for (const CaptionBitmap& piece : pieces) {
        left = std::fmin(left, -piece.anchor_x);
        top = std::fmin(top, -piece.anchor_y);
        right = std::fmax(right, float(piece.width) - piece.anchor_x);
        bottom = std::fmax(bottom, float(piece.height) - piece.anchor_y);
    }
    left = std::floor(left);
    top = std::floor(top);
    right = std::ceil(right);
    bottom = std::ceil(bottom);
    auto width = checked_canvas_side("composite width", std::fmax(std::ceil(double(right) - left), 1.0));
    if (!width) return std::unexpected(width.error());
    auto height = checked_canvas_side("composite height", std::fmax(std::ceil(double(bottom) - top), 1.0));
    if (!height) return std::unexpected(height.error());

    CaptionBitmap out;
    out.width = *width;
    out.height = *height;
    out.pixels.assign(std::size_t(*width) * *height * 4, 0);
    for (const CaptionBitmap& piece : pieces) {
        if (piece.pixels.empty()) continue;
        const auto ox = std::int64_t(std::round(double(-left) - piece.anchor_x));
        const auto oy = std::int64_t(std::round(double(-top) - piece.anchor_y));
        for (std::uint32_t row = 0; row < piece.height; ++row) {
            const std::int64_t y = oy + row;
            if (y < 0 || y >= std::int64_t(out.height)) continue;
            for (std::uint32_t col = 0; col < piece.width; ++col) {
                const std::int64_t x = ox + col;
                if (x < 0 || x >= std::int64_t(out.width)) continue;
                const std::uint8_t* s = piece.pixels.data() + (std::size_t(row) * piece.width + col) * 4;
                std::uint8_t* d = out.pixels.data() + (std::size_t(y) * out.width + std::size_t(x)) * 4;
                const double keep = 1 - s[3] / 255.0;
                for (int c = 0; c < 4; ++c) d[c] = rounded_byte(s[c] + d[c] * keep);
            }
        }
    }
    out.anchor_x = -left;
    out.anchor_y = -top;
    return out;
}

std::expected<CaptionBitmap, MetalPreviewError> rasterize(const ActiveTextLayer& layer, float scale) {
    ActiveTextLayer base_layer = layer;
    base_layer.ass_clip.reset();
    for (TextRunSpec& run : base_layer.runs) make_invisible(run);
    auto base = rasterize_2d(base_layer, scale);
    if (!base) return std::unexpected(base.error());
    std::vector<CaptionBitmap> pieces;
    if (const TextRunSpec* camera = base_camera(layer)) {
        auto warped = warp::warp_run(std::move(*base), layer, *camera);
        if (!warped) return std::unexpected(warped.error());
        pieces.push_back(std::move(*warped));
    } else {
        pieces.push_back(std::move(*base));
    }

    for (const auto& [start, end] : run_groups(layer)) {
        ActiveTextLayer group = layer;
        group.ass_clip.reset();
        group.shadow.reset();
        group.stroke.reset();
        group.background.reset();
        group.fill_color.alpha = 0;
        for (std::size_t i = 0; i < group.runs.size(); ++i) {
            if (i < start || i >= end) make_invisible(group.runs[i]);
        }
        auto flat = rasterize_2d(group, scale);
        if (!flat) return std::unexpected(flat.error());
        const TextRunSpec& first = layer.runs[start];
        if (!turned(first)) {
            pieces.push_back(std::move(*flat));
            continue;
        }
        auto warped = warp::warp_run(std::move(*flat), layer, first);
        if (!warped) return std::unexpected(warped.error());
        pieces.push_back(std::move(*warped));
    }

    auto result = composite(pieces);
    if (!result) return std::unexpected(result.error());
    auto clipped = apply_ass_clip(*result, layer);
    if (!clipped) return std::unexpected(clipped.error());
    return result;
}

}  // namespace tavik::preview::text_raster::transformed::perspective_raster
