#include "bridge/to_ast_anim.hpp"

#include <string>

#include "bridge/sequence_rate.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;

namespace {

struct EasingToAst {
    ast::EasingType operator()(const types::easing::Linear&) const { return {ast::EasingType::Kind::Linear}; }
    ast::EasingType operator()(const types::easing::EaseIn&) const { return {ast::EasingType::Kind::EaseIn}; }
    ast::EasingType operator()(const types::easing::EaseOut&) const {
        return {ast::EasingType::Kind::EaseOut};
    }
    ast::EasingType operator()(const types::easing::EaseInOut&) const {
        return {ast::EasingType::Kind::EaseInOut};
    }
    ast::EasingType operator()(const types::easing::BezierCurve& c) const {
        return ast::EasingType::cubic_bezier(c.x1, c.y1, c.x2, c.y2);
    }
    ast::EasingType operator()(const types::easing::Hold&) const { return {ast::EasingType::Kind::Hold}; }
};

template <class Tree, class Model, class Convert>
ast::AnimatableValue<Tree> animatable_to_ast(const types::AnimatableValue<Model>& value, Convert convert) {
    if (const auto* fixed = std::get_if<types::Static<Model>>(&value)) {
        return ast::AnimatableValue<Tree>::fixed(convert(fixed->value));
    }
    ast::KeyframeTrack<Tree> track;
    const auto& keys = std::get<types::Animated<Model>>(value).keyframes;
    track.keyframes.reserve(keys.size());
    for (const types::Keyframe<Model>& k : keys) {
        track.keyframes.push_back(
            {time_to_ast(k.time), convert(k.value), to_ast_easing(k.easing), std::nullopt, std::nullopt});
    }
    return ast::AnimatableValue<Tree>::animated(std::move(track));
}

}  // namespace

ast::EasingType to_ast_easing(const types::EasingType& easing) {
    return std::visit(EasingToAst{}, easing);
}

ast::DimensionValue dimension_to_ast(const types::DimensionValue& value) {
    return value.unit == types::DimensionUnit::Percent ? ast::DimensionValue::percent(value.value)
                                                       : ast::DimensionValue::px(value.value);
}

ast::Position position_to_ast(const types::Position& value) {
    return {dimension_to_ast(value.x), dimension_to_ast(value.y)};
}

ast::Scale scale_to_ast(const types::Scale& value) {
    return {dimension_to_ast(value.width), dimension_to_ast(value.height)};
}

ast::CropRect crop_rect_to_ast(const types::CropRect& value) {
    return {dimension_to_ast(value.x), dimension_to_ast(value.y), dimension_to_ast(value.width),
            dimension_to_ast(value.height)};
}

ast::AnimatableValue<double> animatable_f64_to_ast(const types::AnimatableValue<double>& value) {
    return animatable_to_ast<double>(value, [](double v) { return v; });
}

ast::AnimatableValue<ast::Position> animatable_position_to_ast(
    const types::AnimatableValue<types::Position>& value) {
    return animatable_to_ast<ast::Position>(value, position_to_ast);
}

ast::AnimatableValue<ast::Scale> animatable_scale_to_ast(const types::AnimatableValue<types::Scale>& value) {
    return animatable_to_ast<ast::Scale>(value, scale_to_ast);
}

ast::AnimatableValue<ast::CropRect> animatable_crop_rect_to_ast(
    const types::AnimatableValue<types::CropRect>& value) {
    return animatable_to_ast<ast::CropRect>(value, crop_rect_to_ast);
}

ast::AnimatableValue<double> anim_or_static_f64(const types::AnimationMap& animations, std::string_view name,
                                                double static_value) {
    const auto entry = animations.find(std::string(name));
    if (entry == animations.end()) return ast::AnimatableValue<double>::fixed(static_value);
    return animatable_f64_to_ast(entry->second);
}

}  // namespace tavik::bridge
