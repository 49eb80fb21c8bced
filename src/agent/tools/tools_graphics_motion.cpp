#include "agent/tools/tools_graphics_motion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "agent/tools/tools_graphics.hpp"
#include "html_composition/images.hpp"
#include "utils/json/json_error.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::tools_graphics_motion {

namespace {

constexpr double kLumaRed = 0.2126;
constexpr double kLumaGreen = 0.7152;
constexpr double kLumaBlue = 0.0722;
constexpr double kLumaFullChange = 100;
constexpr double kMovingBelow = 10;  // a score this high is a cut, not motion
constexpr std::uint32_t kMotionMostSteps = 300;
constexpr int kSlideMostShift = 16;


std::uint32_t luma_scan_side(double scale, std::uint32_t side) {
    return std::uint32_t(std::max(1.0, std::round(scale * double(side))));
}

// The luma of one row of pixels, with the channel offsets known to the
// compiler for the two orders every caller uses.
template <int R, int G, int B>
void luma_row_fixed(const std::uint8_t* row, std::uint32_t width, float* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::size_t(x) * 4;
        out[x] = float(kLumaRed) * float(p[R]) + float(kLumaGreen) * float(p[G]) + float(kLumaBlue) * float(p[B]);
    }
}

void luma_row(const std::uint8_t* row, std::uint32_t width, ChannelOrder order, float* out) {
    if (order.red == 2 && order.green == 1 && order.blue == 0) return luma_row_fixed<2, 1, 0>(row, width, out);
    if (order.red == 0 && order.green == 1 && order.blue == 2) return luma_row_fixed<0, 1, 2>(row, width, out);
    const int r = order.red & 3, g = order.green & 3, b = order.blue & 3;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::size_t(x) * 4;
        out[x] = float(kLumaRed) * float(p[r]) + float(kLumaGreen) * float(p[g]) + float(kLumaBlue) * float(p[b]);
    }
}

template <class T>
double luma_mean_difference(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size() || a.empty()) return kLumaFullChange;
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) sum += std::abs(double(a[k]) - double(b[k]));
    return sum / double(a.size()) * 100.0 / 255.0;
}

// Halves away from zero; NaN and negative values give 0.
double motion_nearest_not_below_zero(double value) { return value > 0 ? std::round(value) : 0; }

bool luma_too_many_pixels(std::uint32_t width, std::uint32_t height, std::size_t available) {
    const std::uint64_t count = std::uint64_t(width) * height;
    return count > std::numeric_limits<std::uint64_t>::max() / 4 || count * 4 > available;
}

// The mean absolute difference of the two maps where `second` is read
// shifted by (dx, dy); none when no pixel overlaps.
std::optional<double> slide_cost(const LumaMap& first, const LumaMap& second, std::size_t width, std::size_t rows,
                                   int dx, int dy) {
    const std::size_t x0 = std::size_t(std::max(0, -dx)), x1 = std::size_t(std::max(0, dx));
    const std::size_t y0 = std::size_t(std::max(0, -dy)), y1 = std::size_t(std::max(0, dy));
    if (x0 + x1 >= width || y0 + y1 >= rows) return std::nullopt;
    std::uint64_t sum = 0;
    for (std::size_t y = y0; y < rows - y1; ++y) {
        const std::uint8_t* a = first.data() + y * width;
        const std::uint8_t* b = second.data() + std::size_t(std::int64_t(y) + dy) * width;
        for (std::size_t x = x0; x < width - x1; ++x) {
            sum += std::uint64_t(std::abs(int(a[x]) - int(b[std::size_t(std::int64_t(x) + dx)])));
        }
    }
    const double count = double(width - x0 - x1) * double(rows - y0 - y1);
    return double(sum) / count;
}

std::string slide_part(double percentage, const char* positive, const char* negative, const char* side) {
    return fmt::format("{} {}% of the frame's {}", percentage > 0 ? positive : negative,
                       json::display_float(std::abs(percentage)), side);
}

std::string still_span_seconds(double from, double to) {
    return tools_graphics::fixed_text(from, 2) + "-" + tools_graphics::fixed_text(to, 2);
}

}  // namespace

LumaScan scan_luma(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                   ChannelOrder order) {
    const double scale = double(kScanSide) / double(std::max({width, height, 1u}));
    LumaScan scan{luma_scan_side(scale, width), luma_scan_side(scale, height), {}};
    scan.values.assign(std::size_t(scan.width) * scan.height, 0.0);
    if (width == 0 || height == 0 || luma_too_many_pixels(width, height, pixels.size())) return scan;

    // Luma is a weighted sum, so it is taken per source pixel first and only
    // the one channel is resampled: the same result as resampling the three
    // colour channels and weighing them after, at a third of the work.
    const auto across = html_composition_frames::tent_taps(width, scan.width);
    const auto down = html_composition_frames::tent_taps(height, scan.height);
    std::vector<float> rows(std::size_t(scan.height) * width, 0.0f);  // vertical pass, full width
    std::vector<float> luma(width);
    std::uint32_t lowest = 0;  // the first output row whose taps can still reach the source row
    for (std::uint32_t y = 0; y < height; ++y) {
        luma_row(pixels.data() + std::size_t(y) * width * 4, width, order, luma.data());
        while (lowest < scan.height && down[lowest].first + down[lowest].weights.size() <= y) ++lowest;
        for (std::uint32_t out = lowest; out < scan.height && down[out].first <= y; ++out) {
            const std::size_t k = y - down[out].first;
            if (k >= down[out].weights.size()) continue;
            const float w = down[out].weights[k];
            if (w == 0.0f) continue;
            float* target = rows.data() + std::size_t(out) * width;
            for (std::uint32_t x = 0; x < width; ++x) target[x] += w * luma[x];
        }
    }
    for (std::uint32_t y = 0; y < scan.height; ++y) {
        const float* row = rows.data() + std::size_t(y) * width;
        for (std::uint32_t x = 0; x < scan.width; ++x) {
            const html_composition_frames::TentTap& tap = across[x];
            double value = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) value += double(tap.weights[k]) * row[tap.first + k];
            scan.values[std::size_t(y) * scan.width + x] = value;
        }
    }
    return scan;
}

LumaMap luma_bytes(const LumaScan& scan) {
    LumaMap out(scan.values.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = std::uint8_t(std::min(motion_nearest_not_below_zero(scan.values[k]), 255.0));
    }
    return out;
}

double change_score(std::span<const double> a, std::span<const double> b) { return luma_mean_difference(a, b); }
double change_score(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return luma_mean_difference(a, b); }

std::expected<MotionSamples, std::string> graphic_scores(const RenderAt& render, std::uint32_t oversample,
                                                         double duration) {
    const std::uint32_t per_step = oversample <= 1 ? 1 : oversample;
    const double tenths = std::floor(duration * 10);
    std::uint32_t steps = tenths >= 1 ? std::uint32_t(std::min(tenths, double(kMotionMostSteps))) : 0;
    if (steps == 0) steps = 1;
    std::uint64_t samples = steps;
    if (per_step > 1) {
        const double wanted = std::ceil(duration * per_step * 10);
        const std::uint64_t least = std::uint64_t(steps - 1) * per_step + 1;
        const std::uint64_t most = std::uint64_t(kMotionMostSteps) * per_step;
        samples = wanted >= double(most) ? most : std::max(least, wanted > 0 ? std::uint64_t(wanted) : 0);
    }

    MotionSamples out;
    out.scores.reserve(steps);
    out.frames.maps.reserve(steps);
    out.fine_frames.maps.reserve(samples);
    std::vector<double> previous;  // the last step sample's map, before rounding
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double t = double(i) / (double(per_step) * 10);
        auto frame = html_composition_frames::required_frame(t, [&] { return render(t); });
        if (!frame) return std::unexpected(std::move(frame.error()));
        const std::vector<std::uint8_t> pixels = html_composition_frames::over_checkerboard(*frame);
        if (luma_too_many_pixels(frame->width, frame->height, pixels.size())) {
            return std::unexpected("unreadable motion frame at composition time " + json::display_float(t) + " s");
        }
        LumaScan scan = scan_luma(pixels, frame->width, frame->height, kBgraOrder);
        LumaMap bytes = luma_bytes(scan);
        out.fine_frames.width = scan.width;
        out.fine_frames.height = scan.height;
        if (i % per_step == 0 && i / per_step < steps) {
            out.scores.push_back(i == 0 ? 0.0 : change_score(previous, scan.values));
            out.frames.width = scan.width;
            out.frames.height = scan.height;
            out.frames.maps.push_back(bytes);
            previous = std::move(scan.values);
        }
        out.fine_frames.maps.push_back(std::move(bytes));
    }
    return out;
}

std::vector<double> steps_of(const LumaFrames& frames) {
    std::vector<double> out;
    for (std::size_t k = 0; k + 1 < frames.maps.size(); ++k) {
        out.push_back(change_score(std::span<const std::uint8_t>(frames.maps[k]),
                                   std::span<const std::uint8_t>(frames.maps[k + 1])));
    }
    return out;
}

std::optional<nlohmann::json> motion(nlohmann::json& result, std::span<const double> scores,
                                     std::optional<std::uint32_t> reference_moving_pct, double duration) {
    const std::size_t counted =
        std::size_t(std::min(motion_nearest_not_below_zero(duration * 10), double(scores.size())));
    const auto moving_count = std::ranges::count_if(
        scores.first(counted), [](double score) { return score >= kMovingScore && score < kMovingBelow; });
    const std::uint64_t moving_pct = counted == 0 ? 0 : std::uint64_t(moving_count) * 100 / counted;
    result["moving_pct"] = moving_pct;
    if (!reference_moving_pct) return std::nullopt;
    const std::uint64_t reference = *reference_moving_pct;
    result["reference_moving_pct"] = reference;
    if (reference <= 2 * moving_pct) return std::nullopt;
    return nlohmann::json{
        {"kind", "held_still"},
        {"text", fmt::format("moves {}% of its {} s", moving_pct, tools_graphics::fixed_text(duration, 1))},
        {"detail", fmt::format("the reference moves {}% over the same seconds: build each change it shows (words "
                               "arriving, an interface animating, a push into a new layout) into the timeline",
                               reference)},
    };
}

std::optional<std::string> slid_over(const LumaFrames& frames, double from, double to) {
    const double a = motion_nearest_not_below_zero(from * 10), b = motion_nearest_not_below_zero(to * 10);
    const auto count = double(frames.maps.size());
    if (!(a < count) || !(b < count)) return std::nullopt;
    const LumaMap& first = frames.maps[std::size_t(a)];
    const LumaMap& second = frames.maps[std::size_t(b)];
    const std::size_t width = std::max<std::size_t>(frames.width, 1);
    if (first.size() != second.size() || first.size() < width) return std::nullopt;
    const std::size_t rows = first.size() / width;

    const double baseline = *slide_cost(first, second, width, rows, 0, 0) * 0.5;
    // The search starts from "no move" and only a strictly better shift
    // replaces it: shifts that overlap nothing are skipped (they would cost
    // nothing), and a picture where every shift costs the same (a uniform
    // map) did not move, rather than moving by the first shift tried.
    int best_dx = 0, best_dy = 0;
    double best = baseline * 2;
    for (int dx = -kSlideMostShift; dx <= kSlideMostShift; ++dx) {
        for (int dy = -kSlideMostShift; dy <= kSlideMostShift; ++dy) {
            const auto cost = slide_cost(first, second, width, rows, dx, dy);
            if (cost && *cost < best) {
                best = *cost;
                best_dx = dx;
                best_dy = dy;
            }
        }
    }
    if ((best_dx == 0 && best_dy == 0) || !(best <= baseline)) return std::nullopt;
    const double across = std::round(double(best_dx) / double(width) * 100);
    const double down = std::round(double(best_dy) / double(rows) * 100);
    std::vector<std::string> parts;
    if (across != 0) parts.push_back(slide_part(across, "right", "left", "width"));
    if (down != 0) parts.push_back(slide_part(down, "down", "up", "height"));
    if (parts.empty()) return std::nullopt;
    return utils::join(parts, " and ");
}

double same_second(double seconds) { return seconds; }

TimeMap reference_time_map(double start_sec, std::optional<double> duration_secs, double frame_rate) {
    return [=](double seconds) {
        double at = start_sec + seconds;
        if (duration_secs && *duration_secs > 0) {
            const double frame = frame_rate > 0 ? 1 / frame_rate : 0.001;
            at = std::min(at, *duration_secs - frame);
        }
        return std::max(at, 0.0);
    };
}

std::vector<Span> moving(std::span<const Span> spans, std::span<const double> reference_steps,
                         const TimeMap& time_map) {
    // Indexes are worked out in floating point first, so a span far past the
    // reference (or not finite) is dropped before any index is formed.
    const auto steps = double(reference_steps.size());
    std::vector<Span> kept;
    for (const Span& span : spans) {
        const double from = std::floor(time_map(span.first) * 10);
        const double to = std::ceil(time_map(span.second) * 10);
        const double i0 = from > 0 ? from : 0;
        const double i1 = to > 0 ? to : 0;
        const double last = steps == 0 ? 0 : std::max(i0 + 1, std::min(i1, steps - 1));
        if (!(last < steps)) continue;
        std::size_t moving_steps = 0;
        for (auto k = std::size_t(i0) + 1; k <= std::size_t(last); ++k) {
            if (reference_steps[k] >= kMovingScore) ++moving_steps;
        }
        if (2 * double(moving_steps) >= last - i0) kept.push_back(span);
    }
    return kept;
}

std::optional<nlohmann::json> stopped(std::span<const Span> spans, std::span<const double> reference_steps,
                                      const TimeMap& time_map, const std::optional<LumaFrames>& reference_frames,
                                      double frame_rate) {
    const std::vector<Span> kept = moving(spans, reference_steps, time_map);
    if (kept.empty()) return std::nullopt;
    std::vector<std::string> listed;
    for (const auto& [a, b] : kept) {
        const std::string frames = json::display_float(std::round((b - a) * frame_rate));
        std::optional<std::string> slide;
        if (reference_frames) slide = slid_over(*reference_frames, time_map(a), time_map(b));
        listed.push_back(slide ? fmt::format("{} s ({} frames, where the reference slides {})", still_span_seconds(a, b),
                                             frames, *slide)
                               : fmt::format("{} s ({} frames)", still_span_seconds(a, b), frames));
    }
    return nlohmann::json{
        {"kind", "stands_still"},
        {"text", "stands still " + utils::join(listed, ", ")},
        {"detail", "the reference moves over the same seconds (" + still_span_seconds(kept.front().first, kept.back().second) +
                       " s): here the picture stops, and a viewer sees it freeze. Keep it moving through them as the "
                       "reference does"},
    };
}

}  // namespace tavik::commands::agent_tools::tools_graphics_motion
