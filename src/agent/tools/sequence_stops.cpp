#include "agent/tools/sequence_stops.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace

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
        const auto add = [&](std::size_t first, std::size_t last) {
            const Span span{track.start + static_cast<double>(first > n ? first - n : 0) / rate,
                            track.start + static_cast<double>(last) / rate};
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
                add(*run, i - 1);
                run.reset();
            }
        }
        if (run) add(*run, track.motion.size() - 1);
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
