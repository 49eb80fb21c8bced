#include "effects/resolve_at.hpp"

#include <cmath>
#include <string>

#include "effects/animation_resolve.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::effects {

namespace kind = types::effect_kind;

namespace {

// Names are looked up often (per frame and effect): built once.
const std::string kRadius = "radius";
const std::string kAmount = "amount";
const std::string kAmplitude = "amplitude";
const std::string kFrequency = "frequency";
const std::string kInputBlack = "input_black";
const std::string kInputWhite = "input_white";
const std::string kGamma = "gamma";
const std::string kOutputBlack = "output_black";
const std::string kOutputWhite = "output_white";
const std::string kBlurPercentage = "blur_percentage";
const std::string kHorizontalBlocks = "horizontal_blocks";
const std::string kVerticalBlocks = "vertical_blocks";

struct Resolver {
    const types::AnimationMap& animations;
    double seconds;

    void set(double& field, const std::string& name) const {
        const auto entry = animations.find(name);
        if (entry != animations.end()) field = sample_animatable_f64(entry->second, seconds);
    }
    void set_blocks(std::uint32_t& field, const std::string& name) const {
        const auto entry = animations.find(name);
        if (entry != animations.end())
            field = mosaic_block_count(sample_animatable_f64(entry->second, seconds));
    }

    void operator()(kind::GaussianBlur& k) const { set(k.radius, kRadius); }
    void operator()(kind::Sharpen& k) const { set(k.amount, kAmount); }
    void operator()(kind::Wave& k) const {
        set(k.amplitude, kAmplitude);
        set(k.frequency, kFrequency);
    }
    void operator()(kind::Level& k) const {
        set(k.input_black, kInputBlack);
        set(k.input_white, kInputWhite);
        set(k.gamma, kGamma);
        set(k.output_black, kOutputBlack);
        set(k.output_white, kOutputWhite);
    }
    void operator()(kind::CameraBlur& k) const { set(k.blur_percentage, kBlurPercentage); }
    void operator()(kind::Mosaic& k) const {
        set_blocks(k.horizontal_blocks, kHorizontalBlocks);
        set_blocks(k.vertical_blocks, kVerticalBlocks);
    }
    void operator()(auto&) const {}
};

void fix(std::optional<types::AnimatableValue<double>>& value, double seconds, double empty_default) {
    if (!value) return;
    const auto* animated = std::get_if<types::Animated<double>>(&*value);
    if (!animated) return;
    const double at = animated->keyframes.empty() ? empty_default : sample_animatable_f64(*value, seconds);
    *value = types::Static<double>{at};
}

void fix(std::optional<types::LumetriTint>& tint, double seconds) {
    if (!tint) return;
    fix(tint->hue, seconds, 0);
    fix(tint->saturation, seconds, 0);
}

}  // namespace

std::uint32_t mosaic_block_count(double value) {
    const double rounded = std::round(value);
    // Compared so that NaN takes the lower bound: the conversion below then
    // always sees a number within range.
    if (!(rounded >= 1)) return 1;
    if (rounded > 1920) return 1920;
    return static_cast<std::uint32_t>(rounded);
}

types::Time mask_time(double seconds) {
    constexpr std::uint32_t kTicks = utils::exact_fraction::kTicksPerSecond;
    return types::Time::from_rational(utils::exact_fraction::round_saturating(seconds * kTicks), kTicks);
}

types::VideoEffectParams resolve_effect_params(const types::VideoEffect& effect, double seconds) {
    types::VideoEffectParams out = effect.params;
    if (effect.animations.empty()) return out;
    std::visit(Resolver{effect.animations, seconds}, out);
    return out;
}

types::ColorOps resolve_color_ops_at(const types::ColorOps& grade, double seconds) {
    types::ColorOps out = grade;
    if (!out.masks.empty()) {
        const types::Time at = mask_time(seconds);
        for (types::Mask& mask : out.masks) mask = mask.materialize_at(at);
    }
    fix(out.brightness, seconds, 0);
    fix(out.contrast, seconds, 0);
    fix(out.saturation, seconds, 100);
    fix(out.temperature, seconds, 0);
    fix(out.tint, seconds, 0);
    fix(out.exposure, seconds, 0);
    fix(out.highlights, seconds, 0);
    fix(out.shadows, seconds, 0);
    fix(out.whites, seconds, 0);
    fix(out.blacks, seconds, 0);
    if (out.vignette) {
        fix(out.vignette->amount, seconds, 0);
        fix(out.vignette->midpoint, seconds, 50);
        fix(out.vignette->roundness, seconds, 50);
        fix(out.vignette->feather, seconds, 50);
    }
    if (out.creative) {
        fix(out.creative->intensity, seconds, 100);
        fix(out.creative->faded_film, seconds, 0);
        fix(out.creative->sharpen, seconds, 0);
        fix(out.creative->vibrance, seconds, 0);
        fix(out.creative->saturation, seconds, 100);
        fix(out.creative->shadow_tint, seconds);
        fix(out.creative->highlight_tint, seconds);
    }
    return out;
}

}  // namespace tavik::effects
