#include "mlt_engine/compiler/video_fade.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "effect_filters/simplify.hpp"

namespace tavik::mlt_engine::compiler {

namespace tl = mlt::timeline;

namespace {

// The clip's own opacity at clip frame `e`. A held point keeps its value up
// to and including the next point's frame.
double opacity_at(const tl::ClipSpec& clip, std::uint32_t e) {
    if (!clip.opacity_curve || clip.opacity_curve->points.empty()) return clip.opacity;
    const auto& points = clip.opacity_curve->points;
    if (e < points.front().frame) return clip.opacity;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const tl::AutomationPoint& a = points[k];
        const tl::AutomationPoint& b = points[k + 1];
        if (b.frame < e) continue;
        if (a.interpolation == 0) return a.value;
        if (b.frame <= a.frame) return b.value;
        const double t = static_cast<double>(e - a.frame) / static_cast<double>(b.frame - a.frame);
        return a.value + (b.value - a.value) * t;
    }
    return points.back().value;
}

double fade_factor(const VideoFade& fade, std::uint32_t e, std::uint32_t length) {
    const double frames = fade.frames;
    if (!fade.fade_out) return static_cast<double>(std::min(e, fade.frames)) / frames;
    const std::uint32_t start = fade.frames > length ? 0 : length - fade.frames;
    if (e > start) return static_cast<double>(length - std::min(e, length)) / frames;
    return 1.0;
}

// Every frame where the product of opacity and fades can change slope: the
// ends, the automation's points, each frame of a held stretch (the product
// of a step and a ramp is not a line) and each frame of every fade. The
// automation also steps just before its first point and just after a held
// stretch; without a sample on both sides of such a step the linear points
// would turn it into a ramp over the next unsampled stretch.
std::vector<std::uint32_t> sample_frames(const tl::ClipSpec& clip, std::span<const VideoFade> fades) {
    const std::uint32_t length = clip.duration;
    std::vector<std::uint32_t> frames{0, length};
    const auto add_range = [&frames](std::uint32_t from, std::uint32_t to) {
        for (std::uint64_t f = from; f <= to; ++f) frames.push_back(static_cast<std::uint32_t>(f));
    };
    if (clip.opacity_curve && !clip.opacity_curve->points.empty()) {
        const auto& points = clip.opacity_curve->points;
        if (points.front().frame > 0) frames.push_back(std::min(points.front().frame - 1, length));
        for (std::size_t k = 0; k < points.size(); ++k) {
            const std::uint32_t at = std::min(points[k].frame, length);
            frames.push_back(at);
            if (points[k].interpolation == 0 && k + 1 < points.size()) {
                const std::uint32_t end = std::min(points[k + 1].frame, length);
                add_range(at, end);
                if (end < length) frames.push_back(end + 1);
            }
        }
    }
    for (const VideoFade& fade : fades) {
        const std::uint32_t frames_of_fade = std::min(fade.frames, length);
        if (fade.fade_out) {
            add_range(length - frames_of_fade, length);
        } else {
            add_range(0, frames_of_fade);
        }
    }
    std::ranges::sort(frames);
    const auto [first, last] = std::ranges::unique(frames);
    frames.erase(first, last);
    return frames;
}

bool near(double value, double reference) {
    const double scale = std::max({std::fabs(value), std::fabs(reference), 1.0});
    return std::fabs(value - reference) <= 1e-12 * scale;
}

}  // namespace

void compose_video_fades(tl::ClipSpec& clip, std::span<const VideoFade> fades) {
    if (fades.empty()) return;
    const std::uint32_t length = clip.duration;
    std::vector<tl::AutomationPoint> points;
    for (const std::uint32_t e : sample_frames(clip, fades)) {
        double value = opacity_at(clip, e);
        for (const VideoFade& fade : fades) value *= fade_factor(fade, e, length);
        points.push_back({e, value, 1});
    }
    points = simplify_linear_samples(std::move(points));
    const double first = points.front().value;
    clip.opacity = first;
    if (std::ranges::all_of(points, [first](const tl::AutomationPoint& p) { return near(p.value, first); })) {
        clip.opacity_curve.reset();
    } else {
        clip.opacity_curve = tl::AutomationCurve{std::move(points)};
    }
}

}  // namespace tavik::mlt_engine::compiler
