#include "agent/tools/sequence_stops.hpp"

#include <algorithm>
#include <cmath>

#include "tavik-mlt/timeline/timeline.hpp"
#include "thumbnails/thumbnail_png.hpp"

namespace tavik::commands::agent_tools::sequence_stops {

namespace {

constexpr double kStill = 0.3;
constexpr double kShareOfReference = 0.2;
constexpr double kShortestSpan = 0.15;

double reference_at(std::span<const double> reference, double time) {
    const double index = std::round(time * 10);
    if (!(index >= 0) || index >= static_cast<double>(reference.size())) return 0;
    return reference[static_cast<std::size_t>(index)];
}

bool held(double value, double reference) {
    return value < kStill && reference >= kStill && value <= kShareOfReference * reference;
}

// One rendered frame's luma at 96 pixels on its longer side; none when the
// frame does not render or convert.
std::optional<tools_graphics_motion::LumaScan> stops_frame_luma(mlt::timeline::CompiledTimeline& timeline,
                                                                std::uint32_t index) {
    auto frame = timeline.render_bgra_frame(index);
    if (!frame) return std::nullopt;
    const thumbnail::BgraView view{frame->bytes.bytes(), frame->width, frame->height, frame->stride};
    auto rgba = thumbnail::bgra_frame_to_rgba(view);
    if (!rgba) return std::nullopt;
    return tools_graphics_motion::scan_luma(rgba->pixels, rgba->width, rgba->height, tools_graphics_motion::kRgbaOrder);
}

}  // namespace

std::vector<FrameWindow> windows(std::span<const std::uint32_t> shown, std::uint32_t total, double rate) {
    const std::int64_t half = std::llround(rate * 0.5);
    std::vector<FrameWindow> merged;
    for (const std::uint32_t frame : shown) {
        const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(frame) - half, 0);
        const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(frame) + half + 1, total);
        if (!merged.empty() && first <= merged.back().end) {
            merged.back().end = std::max<std::uint32_t>(merged.back().end, static_cast<std::uint32_t>(std::max<std::int64_t>(end, 0)));
        } else {
            merged.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::max(end, first))});
        }
    }
    std::vector<FrameWindow> kept;
    std::uint32_t budget = kMaxRenderedFrames;
    for (const FrameWindow& window : merged) {
        const std::uint32_t length = window.end > window.first ? window.end - window.first : 0;
        if (length < 2) continue;
        if (length > budget) break;
        kept.push_back(window);
        budget -= length;
    }
    return kept;
}

std::optional<std::vector<double>> steps(mlt::timeline::CompiledTimeline& timeline, std::uint32_t first,
                                         std::uint32_t end, const ToolCtx& ctx, double rate) {
    std::vector<tools_graphics_motion::LumaScan> scans;
    for (std::uint32_t index = first; index < end; ++index) {
        if (ctx.is_cancelled()) return std::nullopt;
        auto scan = stops_frame_luma(timeline, index);
        if (!scan) return std::nullopt;
        scans.push_back(std::move(*scan));
    }
    return steps_by(step_for(rate), scans.size(), [&](std::size_t earlier, std::size_t later) {
        return tools_graphics_motion::change_score(scans[earlier].values, scans[later].values);
    });
}

std::optional<std::vector<thumbnail::RgbaImage>> render(const mlt::MltRuntime& runtime,
                                                        const mlt::timeline::TimelineSpec& contract,
                                                        const mlt::timeline::GraphCompileOptions& options,
                                                        std::span<const std::uint32_t> frames, const ToolCtx& ctx) {
    if (ctx.is_cancelled()) return std::nullopt;
    auto timeline = mlt::timeline::CompiledTimeline::compile(runtime, contract, options);
    if (!timeline) return std::nullopt;
    std::vector<thumbnail::RgbaImage> images;
    images.reserve(frames.size());
    for (const std::uint32_t index : frames) {
        if (ctx.is_cancelled()) return std::nullopt;
        auto frame = timeline->render_bgra_frame(index);
        if (!frame) return std::nullopt;
        auto rgba = thumbnail::bgra_frame_to_rgba({frame->bytes.bytes(), frame->width, frame->height, frame->stride});
        if (!rgba) return std::nullopt;
        images.push_back(std::move(*rgba));
    }
    return images;
}

std::size_t step_for(double rate) {
    return static_cast<std::size_t>(std::max<long long>(std::llround(rate / 10), 1));
}

std::vector<double> steps_by(std::size_t n, std::size_t count,
                             const std::function<double(std::size_t, std::size_t)>& compare) {
    std::vector<double> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(i < n ? 100.0 : compare(i - n, i));
    return out;
}

std::vector<Span> held_spans(std::span<const Track> tracks, std::span<const double> reference_motion, double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return {};
    // A run is widened back by the comparison step, since the first held
    // sample is already compared with a frame inside the freeze.
    const std::size_t n = step_for(rate);
    std::vector<Span> spans;
    for (const Track& track : tracks) {
        // `end` is the first sample after the run: a held sample stands for
        // the whole frame it shows.
        const auto add = [&](std::size_t first, std::size_t end) {
            const Span span{track.start + static_cast<double>(first > n ? first - n : 0) / rate,
                            track.start + static_cast<double>(end) / rate};
            if (!spans.empty() && span.first < spans.back().second) {
                spans.back().second = std::max(spans.back().second, span.second);
            } else if (span.second - span.first >= kShortestSpan) {
                spans.push_back(span);
            }
        };
        std::optional<std::size_t> run;
        for (std::size_t i = 0; i < track.motion.size(); ++i) {
            const double time = track.start + static_cast<double>(i) / rate;
            if (held(track.motion[i], reference_at(reference_motion, time))) {
                if (!run) run = i;
            } else if (run) {
                add(*run, i);
                run.reset();
            }
        }
        if (run) add(*run, track.motion.size());
    }
    return spans;
}

std::optional<Issue> issue(std::span<const Track> tracks, std::span<const double> reference_motion,
                           const std::optional<LumaFrames>& reference_luma, double rate) {
    std::vector<Span> spans = held_spans(tracks, reference_motion, rate);
    auto finding =
        tools_graphics_motion::stopped(spans, reference_motion, tools_graphics_motion::same_second, reference_luma, rate);
    if (!finding) return std::nullopt;
    return Issue{std::move(*finding), std::move(spans)};
}

}  // namespace tavik::commands::agent_tools::sequence_stops
