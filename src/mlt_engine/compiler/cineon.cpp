#include "mlt_engine/compiler/cineon.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::CineonConverter;
using Filter = mlt::timeline::video_filter::CineonConverter;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Cineon Converter parameter";

constexpr std::array<Field, 6> kFields{{
    {"ten_bit_black_point", &Params::ten_bit_black_point, &Filter::ten_bit_black_point,
     &Filter::ten_bit_black_point_automation, {0.0, 1022.0}},
    {"internal_black_point", &Params::internal_black_point, &Filter::internal_black_point,
     &Filter::internal_black_point_automation, {0.0, 1.0}},
    {"ten_bit_white_point", &Params::ten_bit_white_point, &Filter::ten_bit_white_point,
     &Filter::ten_bit_white_point_automation, {1.0, 1023.0}},
    {"internal_white_point", &Params::internal_white_point, &Filter::internal_white_point,
     &Filter::internal_white_point_automation, {0.0, 1.0}},
    {"gamma", &Params::gamma, &Filter::gamma, &Filter::gamma_automation, {0.01, 100.0}},
    {"highlight_rolloff", &Params::highlight_rolloff, &Filter::highlight_rolloff,
     &Filter::highlight_rolloff_automation, {0.0, 100.0}},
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

CompileResult<mlt::timeline::VideoFilterSpec> compile_cineon(const Params& params,
                                                             const types::AnimationMap& animations,
                                                             std::string_view context, ScalarTiming timing) {
    if (params.conversion_type > 2) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Cineon conversion type", context);
    }
    const auto accepted = [](std::string_view key) { return is_control_name<Params, Filter>(kFields, key); };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Cineon Converter animation channel",
                                                           channel_context(context, *key));
    }
    Filter filter;
    filter.conversion_type = params.conversion_type;
    if (auto compiled = compile_control_fields<Params, Filter>(kFields, params, animations, kLabel, context, timing,
                                                               filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    const auto control = [](double value, const mlt::timeline::OptionalCurve& curve) {
        return ScalarControl{value, curve};
    };
    if (auto ordered = ensure_ordered_controls(control(filter.ten_bit_black_point, filter.ten_bit_black_point_automation),
                                               control(filter.ten_bit_white_point, filter.ten_bit_white_point_automation),
                                               timing.length_frames, "Cineon 10-bit black/white point ordering", context);
        !ordered) {
        return std::unexpected(std::move(ordered.error()));
    }
    if (auto ordered = ensure_ordered_controls(
            control(filter.internal_black_point, filter.internal_black_point_automation),
            control(filter.internal_white_point, filter.internal_white_point_automation), timing.length_frames,
            "Cineon internal black/white point ordering", context);
        !ordered) {
        return std::unexpected(std::move(ordered.error()));
    }
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
