#include "effect_filters/cineon.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using CineonParams = types::effect_kind::CineonConverter;
using CineonFilter = mlt::timeline::video_filter::CineonConverter;
using CineonField = ControlField<CineonParams, CineonFilter>;

constexpr std::string_view kCineonLabel = "Cineon Converter parameter";

constexpr std::array<CineonField, 6> kCineonFields{{
    {"ten_bit_black_point", &CineonParams::ten_bit_black_point, &CineonFilter::ten_bit_black_point, {0.0, 1022.0}},
    {"internal_black_point", &CineonParams::internal_black_point, &CineonFilter::internal_black_point, {0.0, 1.0}},
    {"ten_bit_white_point", &CineonParams::ten_bit_white_point, &CineonFilter::ten_bit_white_point, {1.0, 1023.0}},
    {"internal_white_point", &CineonParams::internal_white_point, &CineonFilter::internal_white_point, {0.0, 1.0}},
    {"gamma", &CineonParams::gamma, &CineonFilter::gamma, {0.01, 100.0}},
    {"highlight_rolloff", &CineonParams::highlight_rolloff, &CineonFilter::highlight_rolloff, {0.0, 100.0}},
}};

// The value the renderer uses at `frame`: the static value before the first
// point, the last point's value from the last point on, and in between the
// earlier point's value or, for a linear point, the straight line.
double value_at(const ScalarControl& control, std::uint32_t frame) {
    if (!control.curve || control.curve->points.empty()) return control.value;
    const auto& points = control.curve->points;
    if (frame < points.front().frame) return control.value;
    if (frame >= points.back().frame) return points.back().value;
    const auto next = std::upper_bound(points.begin(), points.end(), frame,
                                       [](std::uint32_t f, const auto& point) { return f < point.frame; });
    const auto& left = *(next - 1);
    const auto& right = *next;
    if (left.interpolation != 1 || right.frame == left.frame) return left.value;
    const double t = static_cast<double>(frame - left.frame) / static_cast<double>(right.frame - left.frame);
    return left.value + (right.value - left.value) * t;
}

void add_curve_frames(const ScalarControl& control, std::vector<std::uint32_t>& frames) {
    if (!control.curve) return;
    for (const auto& point : control.curve->points) {
        frames.push_back(point.frame);
        if (point.frame > 0) frames.push_back(point.frame - 1);
    }
}

}  // namespace

CompileResult<void> ensure_ordered_controls(const ScalarControl& black, const ScalarControl& white,
                                            std::uint32_t length_frames, std::string_view feature,
                                            std::string_view context) {
    // Between these frames both controls are linear or constant, so the
    // order holds everywhere when it holds at each of them.
    std::vector<std::uint32_t> frames{0, length_frames};
    add_curve_frames(black, frames);
    add_curve_frames(white, frames);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    for (const auto frame : frames) {
        if (value_at(white, frame) <= value_at(black, frame)) return unsupported<void>(feature, context);
    }
    return {};
}

CompileResult<mlt::timeline::VideoFilterSpec> compile_cineon(const CineonParams& params,
                                                             const types::AnimationMap& animations,
                                                             std::string_view context, ScalarTiming timing) {
    if (params.conversion_type > 2) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Cineon conversion type", context);
    }
    const auto accepted = [](std::string_view key) {
        return is_control_name<CineonParams, CineonFilter>(kCineonFields, key);
    };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Cineon Converter animation channel",
                                                           channel_context(context, *key));
    }
    CineonFilter filter;
    filter.conversion_type = params.conversion_type;
    if (auto compiled = compile_control_fields<CineonParams, CineonFilter>(kCineonFields, params, animations,
                                                                           kCineonLabel, context, timing, filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    if (auto ordered = ensure_ordered_controls(filter.ten_bit_black_point, filter.ten_bit_white_point,
                                               timing.length_frames, "Cineon 10-bit black/white point ordering", context);
        !ordered) {
        return std::unexpected(std::move(ordered.error()));
    }
    if (auto ordered = ensure_ordered_controls(filter.internal_black_point, filter.internal_white_point,
                                               timing.length_frames, "Cineon internal black/white point ordering",
                                               context);
        !ordered) {
        return std::unexpected(std::move(ordered.error()));
    }
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
