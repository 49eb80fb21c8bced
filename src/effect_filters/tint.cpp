#include "effect_filters/tint.hpp"

#include <string>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

// A static amount no larger than this leaves the picture unchanged.
constexpr double kZeroAmount = 2.220446049250313e-16;

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_tint(const types::effect_kind::Tint& params,
                                                                          const types::AnimationMap& animations,
                                                                          std::string_view context,
                                                                          ScalarTiming timing) {
    using Result = std::optional<mlt::timeline::VideoFilterSpec>;
    if (first_foreign_channel(animations, [](std::string_view key) { return key == "amount"; }) != nullptr) {
        return unsupported<Result>("Tint animation channel", context);
    }
    const auto black = parse_trimmed_rrggbb(params.map_black);
    if (!black) return unsupported<Result>("Tint #RRGGBB color", context);
    const auto white = parse_trimmed_rrggbb(params.map_white);
    if (!white) return unsupported<Result>("Tint #RRGGBB color", context);

    // The editor's percentage becomes the renderer's fraction before the
    // range check, so the check and its message speak in fractions.
    const auto to_fraction = [](double percent) { return percent / 100.0; };
    const auto channel = animations.find("amount");
    const types::AnimatableValue<double> amount = channel != animations.end()
                                                      ? map_animatable_scalar(channel->second, to_fraction)
                                                      : types::Static<double>{to_fraction(params.amount)};
    auto compiled = compile_scalar_control(amount, "Tint amount", context, {0.0, 1.0}, timing);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (!compiled->curve && compiled->value <= kZeroAmount) return Result{};

    mlt::timeline::video_filter::Tint filter;
    filter.amount = std::move(*compiled);
    filter.black = *black;
    filter.white = *white;
    return Result{std::move(filter)};
}

}  // namespace tavik::mlt_engine::compiler
