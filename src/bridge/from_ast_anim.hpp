#pragma once
// Times and animatable values of the syntax tree as the project model's.
//
// A tree built in memory (not read from text) can hold a time whose
// denominator is 0, which no model `Time` may hold. Rather than threading an
// error through every field of every record, the readers share an
// `AstReader`: it records the first such failure, lets the conversion go on
// with a zero time, and the public entry points turn a recorded failure into
// their `BridgeError`, so no half-converted value ever leaves them.
//
//   AstReader r;
//   auto speed = r.f64(*clip.speed);
//   return r.finish(std::move(clip_record));   // the first error, or the value

#include <optional>
#include <utility>

#include "bridge/bridge_error.hpp"
#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/spatial.hpp"
#include "types/animation.hpp"
#include "types/spatial/transform.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;

class AstReader {
public:
    // The exact time; a denominator of 0 fails the conversion and reads as 0.
    types::Time time(const ast::Duration& d);
    std::optional<types::Time> time(const std::optional<ast::Duration>& d);
    // Seconds of a time for the model's plain-number fields (a denominator
    // of 0 fails as above).
    double seconds(const ast::Duration& d);

    types::AnimatableValue<double> f64(const ast::AnimatableValue<double>& v);
    types::AnimatableValue<types::Position> position(const ast::AnimatableValue<ast::Position>& v);
    types::AnimatableValue<types::Scale> scale(const ast::AnimatableValue<ast::Scale>& v);
    types::AnimatableValue<types::CropRect> crop(const ast::AnimatableValue<ast::CropRect>& v);

    std::optional<types::AnimatableValue<double>> f64(
        const std::optional<ast::AnimatableValue<double>>& v) {
        if (!v) return std::nullopt;
        return f64(*v);
    }

    // Converts every key of `v` with `value` (T of the tree to U of the model).
    template <class U, class T, class F>
    types::AnimatableValue<U> animatable(const ast::AnimatableValue<T>& v, F&& value) {
        if (const T* fixed = v.static_value()) return types::Static<U>{value(*fixed)};
        types::Animated<U> out;
        out.keyframes.reserve(v.track()->keyframes.size());
        for (const ast::Keyframe<T>& k : v.track()->keyframes) {
            out.keyframes.push_back({time(k.time), value(k.value), easing(k.easing)});
        }
        return out;
    }

    static types::EasingType easing(const ast::EasingType& e);
    static types::DimensionValue dimension(const ast::DimensionValue& d);
    static types::Position position_value(const ast::Position& p);

    void fail(BridgeError error) {
        if (!error_) error_ = std::move(error);
    }
    bool failed() const { return error_.has_value(); }
    const std::optional<BridgeError>& error() const { return error_; }

    template <class T>
    BridgeResult<T> finish(T value) const {
        if (error_) return std::unexpected(*error_);
        return value;
    }

private:
    std::optional<BridgeError> error_;
};

// The animatable conversions on their own: absent stays absent (at the
// callers), a static value is copied, keys keep their order with the exact
// time of their `Duration`, values keep their units, easings map by name and
// the per-side easings are dropped.
BridgeResult<types::AnimatableValue<double>> animatable_f64_from_ast(
    const ast::AnimatableValue<double>& value);
BridgeResult<types::AnimatableValue<types::Position>> animatable_position_from_ast(
    const ast::AnimatableValue<ast::Position>& value);
BridgeResult<types::AnimatableValue<types::Scale>> animatable_scale_from_ast(
    const ast::AnimatableValue<ast::Scale>& value);
BridgeResult<types::AnimatableValue<types::CropRect>> animatable_crop_rect_from_ast(
    const ast::AnimatableValue<ast::CropRect>& value);

}  // namespace tavik::bridge
