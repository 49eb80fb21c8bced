#include "point_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavik::point_tracker {

namespace {

__extension__ typedef __int128 Int128;

// Round half away from zero to a whole pixel. Values that are not finite or
// too large to be a pixel of any image give none instead of an undefined
// conversion.
std::optional<std::int64_t> whole(double v) {
    constexpr double limit = 9007199254740992.0;  // 2^53
    if (!std::isfinite(v) || std::fabs(v) > limit) return std::nullopt;
    return static_cast<std::int64_t>(std::round(v));
}

// Rows that are wholly present in the bytes.
std::uint64_t usable_rows(const LumaImage& image) {
    if (image.width == 0) return 0;
    return std::min<std::uint64_t>(image.height, image.bytes.size() / image.width);
}

// The centres within `radius` of `centre` whose patch lies inside a side of
// `size` pixels, as a first and last whole pixel; none when there are none.
// Only these can give a patch, so visiting just them keeps the search's
// order and result, and the bounds cannot overflow whatever the centre.
std::optional<std::pair<std::int64_t, std::int64_t>> centres_within(std::int64_t centre, std::int64_t radius,
                                                                     std::uint64_t size) {
    if (radius < 0 || size < static_cast<std::uint64_t>(patch_side)) return std::nullopt;
    const Int128 first = std::max<Int128>(Int128{centre} - radius, patch_radius);
    const Int128 last = std::min<Int128>(Int128{centre} + radius, Int128{size} - 1 - patch_radius);
    if (first > last) return std::nullopt;
    return std::pair{static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
}

double dot(const Patch& a, const Patch& b) {
    double sum = 0;
    for (std::size_t i = 0; i < patch_values; ++i) sum += a[i] * b[i];
    return sum;
}

std::optional<double> score_at(const Patch& patch, const LumaImage& image, std::int64_t x, std::int64_t y) {
    auto other = normalized_patch(image, x, y);
    if (!other) return std::nullopt;
    return dot(patch, *other);
}

// Parabola through three scores around the best centre; stays on the whole
// pixel when a neighbour is missing or the scores do not bend downwards.
double refine(double centre, double s, std::optional<double> before, std::optional<double> after) {
    if (!before || !after) return centre;
    const double d = *before - 2 * s + *after;
    if (!(d < 0)) return centre;
    return centre + std::clamp(0.5 * (*before - *after) / d, -0.5, 0.5);
}

}  // namespace

std::vector<std::uint8_t> luma_of_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                       std::uint32_t height, std::uint64_t stride) {
    std::vector<std::uint8_t> luma;
    const std::uint64_t row_bytes = std::uint64_t{width} * 4;
    luma.reserve(static_cast<std::size_t>(std::uint64_t{width} * height));
    for (std::uint64_t row = 0; row < height; ++row) {
        // Checked by division so that a huge stride cannot wrap the offset.
        if (stride != 0 && row > (bgra.size() / stride)) break;
        const std::uint64_t start = row * stride;
        if (start > bgra.size() || bgra.size() - start < row_bytes) break;
        const std::uint8_t* p = bgra.data() + start;
        for (std::uint32_t col = 0; col < width; ++col, p += 4) {
            const double y = p[0] * 0.0722 + p[1] * 0.7152 + p[2] * 0.2126;
            luma.push_back(static_cast<std::uint8_t>(std::min(std::round(y), 255.0)));
        }
    }
    return luma;
}

std::optional<Patch> normalized_patch(const LumaImage& image, std::int64_t x, std::int64_t y) {
    if (x < patch_radius || y < patch_radius) return std::nullopt;
    if (static_cast<std::uint64_t>(x) + patch_radius >= image.width) return std::nullopt;
    if (static_cast<std::uint64_t>(y) + patch_radius >= usable_rows(image)) return std::nullopt;

    Patch patch;
    double sum = 0;
    std::size_t i = 0;
    for (std::int64_t row = y - patch_radius; row <= y + patch_radius; ++row) {
        const std::uint8_t* line = image.bytes.data() + static_cast<std::size_t>(row) * image.width;
        for (std::int64_t col = x - patch_radius; col <= x + patch_radius; ++col) {
            patch[i] = line[col];
            sum += patch[i];
            ++i;
        }
    }
    const double mean = sum / static_cast<double>(patch_values);
    double squares = 0;
    for (double& v : patch) {
        v -= mean;
        squares += v * v;
    }
    const double norm = std::sqrt(squares);
    // Compared with the number of values: a deviation of 25 luma steps on average.
    if (norm < static_cast<double>(patch_values)) return std::nullopt;
    for (double& v : patch) v /= norm;
    return patch;
}

std::optional<Match> best_near(const Patch& patch, const LumaImage& image, std::int64_t cx, std::int64_t cy,
                               std::int64_t radius) {
    const auto columns = centres_within(cx, radius, image.width);
    const auto rows = centres_within(cy, radius, usable_rows(image));
    if (!columns || !rows) return std::nullopt;
    std::optional<Match> best;
    for (std::int64_t y = rows->first; y <= rows->second; ++y) {
        for (std::int64_t x = columns->first; x <= columns->second; ++x) {
            auto score = score_at(patch, image, x, y);
            if (!score) continue;
            if (!best || *score > best->score) best = Match{static_cast<double>(x), static_cast<double>(y), *score};
        }
    }
    if (!best) return std::nullopt;
    const auto bx = static_cast<std::int64_t>(best->x);
    const auto by = static_cast<std::int64_t>(best->y);
    const double s = best->score;
    const double x = refine(best->x, s, score_at(patch, image, bx - 1, by), score_at(patch, image, bx + 1, by));
    const double y = refine(best->y, s, score_at(patch, image, bx, by - 1), score_at(patch, image, bx, by + 1));
    return Match{x, y, s};
}

std::optional<Tracker> Tracker::start(const LumaImage& image, double x, double y) {
    const auto cx = whole(x);
    const auto cy = whole(y);
    if (!cx || !cy || *cx < 0 || *cy < 0) return std::nullopt;
    auto patch = normalized_patch(image, *cx, *cy);
    if (!patch) return std::nullopt;
    Tracker tracker;
    tracker.template_ = *patch;
    tracker.anchor_ = *patch;
    tracker.position_x_ = static_cast<double>(*cx);
    tracker.position_y_ = static_cast<double>(*cy);
    tracker.offset_x_ = tracker.anchor_offset_x_ = x - static_cast<double>(*cx);
    tracker.offset_y_ = tracker.anchor_offset_y_ = y - static_cast<double>(*cy);
    return tracker;
}

std::optional<Match> Tracker::follow(const LumaImage& image) {
    const auto px = whole(position_x_);
    const auto py = whole(position_y_);
    if (!px || !py) return std::nullopt;
    const auto main = best_near(template_, image, *px, *py, search_radius);
    if (!main || main->score < lost_below) return std::nullopt;
    const double bx = main->x;
    const double by = main->y;

    // Where the anchor's centre lies if the point is at the main match.
    std::optional<Match> anchored;
    const auto ax = whole(bx + offset_x_ - anchor_offset_x_);
    const auto ay = whole(by + offset_y_ - anchor_offset_y_);
    if (ax && ay) anchored = best_near(anchor_, image, *ax, *ay, anchor_radius);

    double tracked_x = bx + offset_x_;
    double tracked_y = by + offset_y_;
    if (anchored && anchored->score >= anchor_at_least) {
        tracked_x = anchor_offset_x_ + anchored->x;
        tracked_y = anchor_offset_y_ + anchored->y;
    }

    position_x_ = bx;
    position_y_ = by;
    if (main->score >= refresh_at_least) {
        const auto rx = static_cast<std::int64_t>(std::round(bx));
        const auto ry = static_cast<std::int64_t>(std::round(by));
        if (auto fresh = normalized_patch(image, rx, ry)) {
            template_ = *fresh;
            position_x_ = static_cast<double>(rx);
            position_y_ = static_cast<double>(ry);
        }
    }
    offset_x_ = tracked_x - position_x_;
    offset_y_ = tracked_y - position_y_;
    return Match{tracked_x, tracked_y, main->score};
}

}  // namespace tavik::point_tracker
