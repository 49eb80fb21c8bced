#include "state/editor/video_ops_absorb.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "state/editor/edit_outcome.hpp"

namespace tavik::state::editor {

namespace {

namespace kind = types::effect_kind;
using Field = std::optional<types::AnimatableValue<double>>;

// A static value grows by x, an absent one becomes x; keyframes stay.
void add_to(Field& field, double x) {
    if (!field) {
        field = types::Static<double>{x};
    } else if (auto* fixed = std::get_if<types::Static<double>>(&*field)) {
        fixed->value += x;
    }
}

// The static value x, whatever was there (keyframes are dropped).
void set_to(Field& field, double x) { field = types::Static<double>{x}; }

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kHalfSqrt3 = 0.8660254037844386;

// The balance of three opposing colour pairs as a point on the midtone
// wheel: red at 0 degrees, green and blue a third of a turn apart.
types::ColorWheelValue balance_wheel(const kind::ColorBalance& p) {
    const double a = p.cyan_red + (p.magenta_green + p.yellow_blue) * -0.5;
    const double b = (p.magenta_green - p.yellow_blue) * kHalfSqrt3;
    const double m = std::sqrt(a * a + b * b);
    double hue = 0;
    if (!(m < kEpsilon)) {
        hue = std::atan2(b, a) * kDegreesPerRadian;
        if (hue < 0) hue += 360;
    }
    return {hue, std::min(m / 100 * 100, 100.0), 0};
}

bool is_flat_neutral(const types::Curve& curve) {
    return curve.points == std::vector<types::CurvePoint>{{0, 0.5}, {1, 0.5}};
}

void absorb_hue_shift(double hue, types::ColorOps& ops) {
    const double v = std::clamp(hue / 360 + 0.5, 0.0, 1.0);
    const types::Curve shifted{{{0, v}, {1, v}}};
    if (!ops.hue_sat_curves) {
        ops.hue_sat_curves = types::HueSatCurves::neutral();
        ops.hue_sat_curves->hue_vs_hue = shifted;
    } else if (is_flat_neutral(ops.hue_sat_curves->hue_vs_hue)) {
        // A curve drawn by hand is never overwritten.
        ops.hue_sat_curves->hue_vs_hue = shifted;
    }
}

}  // namespace

std::expected<void, TavikError> reject_params_that_cannot_live_in_effect_lane(const types::VideoEffectParams& params) {
    const std::string name(types::type_name(params));
    if (std::holds_alternative<kind::AutoReframe>(params)) return rejected("Unsupported video effect type: " + name);
    if (std::holds_alternative<kind::BrightnessContrast>(params) || std::holds_alternative<kind::ColorBalance>(params) ||
        std::holds_alternative<kind::HueSaturation>(params) || std::holds_alternative<kind::Crop>(params) ||
        std::holds_alternative<kind::LumetriColor>(params)) {
        return rejected("Video effect type must be routed through clip controls: " + name);
    }
    return {};
}

bool absorb_color_effect(const types::VideoEffectParams& params, types::ColorOps& ops) {
    if (const auto* p = std::get_if<kind::BrightnessContrast>(&params)) {
        set_to(ops.brightness, p->brightness);
        add_to(ops.contrast, p->contrast);
        return true;
    }
    if (const auto* p = std::get_if<kind::ColorBalance>(&params)) {
        ops.midtone_color = balance_wheel(*p);
        return true;
    }
    if (const auto* p = std::get_if<kind::HueSaturation>(&params)) {
        if (p->hue != 0) absorb_hue_shift(p->hue, ops);
        add_to(ops.saturation, p->saturation);
        add_to(ops.brightness, p->lightness);
        return true;
    }
    if (const auto* p = std::get_if<kind::LumetriColor>(&params)) {
        set_to(ops.temperature, p->temperature);
        set_to(ops.tint, p->tint);
        set_to(ops.exposure, p->exposure);
        set_to(ops.contrast, p->contrast);
        set_to(ops.saturation, p->saturation);
        return true;
    }
    return false;
}

bool absorb_spatial_effect(const types::VideoEffectParams& params, types::SpatialOps& spatial) {
    const auto* p = std::get_if<kind::Crop>(&params);
    if (p == nullptr) return false;
    if (spatial.crop && std::holds_alternative<types::Animated<types::CropRect>>(*spatial.crop)) return true;
    using types::DimensionValue;
    spatial.crop = types::Static<types::CropRect>{types::CropRect{
        DimensionValue::percent(p->left),
        DimensionValue::percent(p->top),
        DimensionValue::percent(std::max(100 - p->left - p->right, 0.0)),
        DimensionValue::percent(std::max(100 - p->top - p->bottom, 0.0)),
    }};
    return true;
}

}  // namespace tavik::state::editor
