#include "effect_filters/color_wheels.hpp"

#include <cmath>

namespace tavik::mlt_engine::compiler {

namespace {

bool in_editor_domain(const types::ColorWheelValue& w) {
    return std::isfinite(w.hue) && w.hue >= 0 && w.hue <= 360 && std::isfinite(w.saturation) &&
           w.saturation >= 0 && w.saturation <= 100 && std::isfinite(w.brightness) && std::abs(w.brightness) <= 100;
}

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_color_wheels_filter(
    const types::ColorOps& color_ops, std::string_view owner) {
    const std::pair<const std::optional<types::ColorWheelValue>*, std::string_view> wheels[] = {
        {&color_ops.shadow_color, "Color Wheels shadows"},
        {&color_ops.midtone_color, "Color Wheels midtones"},
        {&color_ops.highlight_color, "Color Wheels highlights"},
    };
    double hue[3] = {};
    double saturation[3] = {};
    double brightness[3] = {};
    bool any_change = false;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& wheel = *wheels[i].first;
        if (!wheel) continue;
        if (!in_editor_domain(*wheel)) {
            return unsupported<std::optional<mlt::timeline::VideoFilterSpec>>(wheels[i].second, owner);
        }
        hue[i] = wheel->hue;
        saturation[i] = wheel->saturation / 100;
        brightness[i] = wheel->brightness / 100;
        any_change = any_change || saturation[i] != 0 || brightness[i] != 0;
    }
    if (!any_change) return std::nullopt;
    return mlt::timeline::video_filter::ColorWheels{hue[0],        hue[1],        hue[2],
                                                    saturation[0], saturation[1], saturation[2],
                                                    brightness[0], brightness[1], brightness[2]};
}

}  // namespace tavik::mlt_engine::compiler
