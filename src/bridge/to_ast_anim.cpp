#include "bridge/to_ast_anim.hpp"

#include <string>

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

}  // namespace

ast::EasingType to_ast_easing(const types::EasingType& easing) {
    return std::visit(EasingToAst{}, easing);
}

ast::AnimatableValue<double> to_ast_anim(const types::AnimatableValue<double>& value) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) {
        return ast::AnimatableValue<double>::fixed(fixed->value);
    }
    ast::KeyframeTrack<double> track;
    for (const types::Keyframe<double>& k : std::get<types::Animated<double>>(value).keyframes) {
        track.keyframes.push_back({ast::Duration::from_rational(k.time.num, k.time.den), k.value,
                                   to_ast_easing(k.easing), std::nullopt, std::nullopt});
    }
    return ast::AnimatableValue<double>::animated(std::move(track));
}

ast::AnimatableValue<double> anim_or_static_f64(const types::AnimationMap& animations, std::string_view name,
                                                double static_value) {
    const auto entry = animations.find(std::string(name));
    if (entry == animations.end()) return ast::AnimatableValue<double>::fixed(static_value);
    return to_ast_anim(entry->second);
}

}  // namespace tavik::bridge
