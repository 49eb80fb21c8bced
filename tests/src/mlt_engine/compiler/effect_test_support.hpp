#pragma once
// Small builders shared by the effect compiler tests: a context label, a
// 30 fps clock, keyframe lists, parameters changed from their defaults and
// the display text of a failed result.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "types/animation.hpp"
#include "types/time.hpp"

namespace tavik::mlt_engine::compiler::testing {

inline constexpr std::string_view kContext =
    "clip 1b4e28ba-2fa1-41d2-883f-0016d3cca427 effect 6fa459ea-ee8a-4ca4-894e-db77e160355e";

// The context followed by its text in parentheses, as error texts end.
inline std::string in_context(std::string_view head) { return std::string(head) + " (" + std::string(kContext) + ")"; }

inline ScalarTiming clock30(std::uint32_t frames = 90) { return ScalarTiming{30, 1, frames}; }

inline types::Keyframe<double> key(std::int64_t num, std::uint32_t den, double value,
                                   types::EasingType easing = types::easing::Linear{}) {
    return types::Keyframe<double>{types::Time{num, den}, value, easing};
}

inline types::AnimatableValue<double> keys(std::initializer_list<types::Keyframe<double>> list) {
    return types::Animated<double>{std::vector<types::Keyframe<double>>(list)};
}

inline types::AnimatableValue<double> fixed(double value) { return types::Static<double>{value}; }

// The parameters a change takes by reference, at their defaults and then
// changed: with([](types::effect_kind::Tint& p) { p.amount = 50; }).
template <class Member>
struct ChangedParams;
template <class Change, class Params>
struct ChangedParams<void (Change::*)(Params&) const> {
    using type = Params;
};

template <class Change>
typename ChangedParams<decltype(&Change::operator())>::type with(Change change) {
    typename ChangedParams<decltype(&Change::operator())>::type params;
    change(params);
    return params;
}

// "<ok>" for a success, so that a wrong success shows in the failure text.
template <class T>
std::string error_text(const CompileResult<T>& result) {
    return result ? std::string("<ok>") : result.error().message();
}

}  // namespace tavik::mlt_engine::compiler::testing
