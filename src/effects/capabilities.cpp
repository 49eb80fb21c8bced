#include "effects/capabilities.hpp"

#include <algorithm>

#include "bridge/to_ast_anim.hpp"

namespace tavik::effects {

namespace ast = taviklang::ast;
namespace kind = types::effect_kind;

namespace {

// The language's sharpen scale is a twentieth of the effect's.
constexpr double kSharpenScale = 20;

void divide(ast::AnimatableValue<double>& value, double by) {
    if (auto* fixed = std::get_if<0>(&value.value)) {
        *fixed /= by;
    } else {
        for (auto& k : std::get<1>(value.value).keyframes) k.value /= by;
    }
}

struct ToIr {
    const types::AnimationMap& animations;
    using Out = std::optional<ast::Effect>;

    static Out node(auto ops) { return ast::Effect{std::move(ops)}; }

    Out operator()(const kind::GaussianBlur& k) const {
        return node(ast::BlurOps{ast::BlurType::Gaussian,
                                 bridge::anim_or_static_f64(animations, "radius", k.radius)});
    }
    Out operator()(const kind::Sharpen& k) const {
        ast::SharpenOps ops{bridge::anim_or_static_f64(animations, "amount", k.amount)};
        divide(*ops.amount, kSharpenScale);
        return node(std::move(ops));
    }
    Out operator()(const kind::Wave& k) const {
        return node(ast::DistortionOps{ast::DistortionType::Wave, k.amplitude, k.frequency});
    }
    Out operator()(const kind::Level& k) const {
        ast::LevelsOps o;
        o.input_black = k.input_black;
        o.input_white = k.input_white;
        o.gamma = k.gamma;
        o.output_black = k.output_black;
        o.output_white = k.output_white;
        o.red_input_black = k.red_input_black;
        o.red_input_white = k.red_input_white;
        o.red_gamma = k.red_gamma;
        o.red_output_black = k.red_output_black;
        o.red_output_white = k.red_output_white;
        o.green_input_black = k.green_input_black;
        o.green_input_white = k.green_input_white;
        o.green_gamma = k.green_gamma;
        o.green_output_black = k.green_output_black;
        o.green_output_white = k.green_output_white;
        o.blue_input_black = k.blue_input_black;
        o.blue_input_white = k.blue_input_white;
        o.blue_gamma = k.blue_gamma;
        o.blue_output_black = k.blue_output_black;
        o.blue_output_white = k.blue_output_white;
        return node(o);
    }
    Out operator()(const kind::LightingEffects& k) const {
        const ast::LightType light = k.light_type == 1   ? ast::LightType::Point
                                     : k.light_type == 2 ? ast::LightType::Directional
                                                         : ast::LightType::Spot;
        return node(ast::LightingEffectsOps{light, k.center_x, k.center_y, k.color, k.intensity, k.angle,
                                            k.distance, k.ambient_color, k.ambient_level});
    }
    Out operator()(const kind::CameraBlur& k) const {
        return node(
            ast::BlurOps{ast::BlurType::Gaussian,
                         bridge::anim_or_static_f64(animations, "blur_percentage", k.blur_percentage)});
    }
    Out operator()(const kind::Median& k) const {
        return node(ast::DenoiseOps{std::min(k.radius * 0.1, 1.0)});
    }
    Out operator()(const kind::Tint& k) const {
        return node(ast::TintOps{k.map_black, k.map_white, k.amount});
    }
    Out operator()(const kind::CornerPin& k) const {
        return node(ast::CornerPinOps{k.upper_left_x, k.upper_left_y, k.upper_right_x, k.upper_right_y,
                                      k.lower_left_x, k.lower_left_y, k.lower_right_x, k.lower_right_y});
    }
    Out operator()(const kind::Magnify& k) const {
        const ast::MagnifyShape shape = k.shape == 1 ? ast::MagnifyShape::Square : ast::MagnifyShape::Circle;
        return node(ast::MagnifyOps{shape, k.center_x, k.center_y, k.magnification, k.size, k.feather});
    }
    Out operator()(const kind::LensFlare& k) const {
        const ast::LensFlareType lens = k.lens_type == 1   ? ast::LensFlareType::Prime35mm
                                        : k.lens_type == 2 ? ast::LensFlareType::Prime105mm
                                                           : ast::LensFlareType::Zoom50_300mm;
        return node(ast::LensFlareOps{k.center_x, k.center_y, k.brightness, lens});
    }
    Out operator()(const kind::ColorKey& k) const {
        return node(ast::ColorKeyOps{k.key_color, k.tolerance / 100, k.edge_thin, k.edge_feather / 10});
    }
    Out operator()(const kind::TrackMatteKey& k) const {
        const ast::MatteType mode = k.composite == 1 ? ast::MatteType::Luma : ast::MatteType::Alpha;
        return node(ast::TrackMatteKeyOps{k.matte, mode, k.reverse});
    }
    Out operator()(const kind::DropShadow& k) const {
        return node(
            ast::DropShadowOps{k.direction, k.distance, k.softness, k.opacity, k.color, k.shadow_only});
    }
    Out operator()(const kind::Mosaic& k) const {
        return node(ast::MosaicOps{k.horizontal_blocks, k.vertical_blocks, k.sharp_colors});
    }
    // The language has no node for the other kinds.
    Out operator()(const auto&) const { return std::nullopt; }
};

}  // namespace

std::optional<ast::Effect> effect_to_ir(const types::VideoEffectParams& params,
                                        const types::AnimationMap& animations) {
    return std::visit(ToIr{animations}, params);
}

}  // namespace tavik::effects
