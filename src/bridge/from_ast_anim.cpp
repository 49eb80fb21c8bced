#include "bridge/from_ast_anim.hpp"

#include <string>

namespace tavik::bridge {

types::Time AstReader::time(const ast::Duration& d) {
    if (d.time.den == 0) {
        fail(BridgeError::parse("time " + std::to_string(d.time.num) + "/0 has a zero denominator"));
        return types::Time{0, 1};
    }
    return types::Time{d.time.num, d.time.den};
}

std::optional<types::Time> AstReader::time(const std::optional<ast::Duration>& d) {
    if (!d) return std::nullopt;
    return time(*d);
}

double AstReader::seconds(const ast::Duration& d) { return time(d).to_seconds(); }

types::EasingType AstReader::easing(const ast::EasingType& e) {
    using Kind = ast::EasingType::Kind;
    switch (e.kind) {
        case Kind::Linear: return types::easing::Linear{};
        case Kind::EaseIn: return types::easing::EaseIn{};
        case Kind::EaseOut: return types::easing::EaseOut{};
        case Kind::EaseInOut: return types::easing::EaseInOut{};
        case Kind::Hold: return types::easing::Hold{};
        case Kind::CubicBezier:
            return types::easing::BezierCurve{e.bezier[0], e.bezier[1], e.bezier[2], e.bezier[3]};
    }
    return types::easing::Linear{};
}

types::DimensionValue AstReader::dimension(const ast::DimensionValue& d) {
    return d.unit == ast::DimensionValue::Unit::Percent ? types::DimensionValue::percent(d.value)
                                                        : types::DimensionValue::px(d.value);
}

types::Position AstReader::position_value(const ast::Position& p) {
    return types::Position{dimension(p.x), dimension(p.y)};
}

types::AnimatableValue<double> AstReader::f64(const ast::AnimatableValue<double>& v) {
    return animatable<double>(v, [](double x) { return x; });
}

types::AnimatableValue<types::Position> AstReader::position(
    const ast::AnimatableValue<ast::Position>& v) {
    return animatable<types::Position>(v, position_value);
}

types::AnimatableValue<types::Scale> AstReader::scale(const ast::AnimatableValue<ast::Scale>& v) {
    return animatable<types::Scale>(v, [](const ast::Scale& s) {
        return types::Scale{dimension(s.width), dimension(s.height)};
    });
}

types::AnimatableValue<types::CropRect> AstReader::crop(
    const ast::AnimatableValue<ast::CropRect>& v) {
    return animatable<types::CropRect>(v, [](const ast::CropRect& c) {
        return types::CropRect{dimension(c.x), dimension(c.y), dimension(c.width),
                               dimension(c.height)};
    });
}

BridgeResult<types::AnimatableValue<double>> animatable_f64_from_ast(
    const ast::AnimatableValue<double>& value) {
    AstReader r;
    auto out = r.f64(value);
    return r.finish(std::move(out));
}

BridgeResult<types::AnimatableValue<types::Position>> animatable_position_from_ast(
    const ast::AnimatableValue<ast::Position>& value) {
    AstReader r;
    auto out = r.position(value);
    return r.finish(std::move(out));
}

BridgeResult<types::AnimatableValue<types::Scale>> animatable_scale_from_ast(
    const ast::AnimatableValue<ast::Scale>& value) {
    AstReader r;
    auto out = r.scale(value);
    return r.finish(std::move(out));
}

BridgeResult<types::AnimatableValue<types::CropRect>> animatable_crop_rect_from_ast(
    const ast::AnimatableValue<ast::CropRect>& value) {
    AstReader r;
    auto out = r.crop(value);
    return r.finish(std::move(out));
}

}  // namespace tavik::bridge
