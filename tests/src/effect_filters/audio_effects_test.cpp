#include "effect_filters/audio_effects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik::mlt_engine::compiler {
namespace {

namespace af = mlt::timeline::audio_filter;
using types::AudioEffect;
using types::AudioEffectKind;
using types::AudioEffectParams;

constexpr std::string_view kClip = "7f1c2a9e-0000-4000-8000-000000000001";

AudioEffect effect(AudioEffectKind kind, std::vector<double> values, bool enabled = true) {
    AudioEffectParams params{kind, {}};
    for (std::size_t i = 0; i < values.size(); ++i) params.values[i] = values[i];
    return AudioEffect{utils::Uuid::v5(utils::Uuid{}, std::to_string(values.size())), enabled, params};
}

// "ok", or the display text of the error.
std::string outcome(const std::vector<AudioEffect>& chain) {
    const auto out = compile_audio_effect_chain(chain, kClip);
    return out ? "ok" : out.error().message();
}

std::string refused(std::string_view feature) {
    return "MLT migration does not yet support " + std::string(feature) + " (" + std::string(kClip) + ")";
}

TEST(AudioEffectChain, ConvertsUnitsAndKeepsListOrder) {
    const auto out = compile_audio_effect_chain(
        std::vector{
            effect(AudioEffectKind::Eq3Band, {3, 0, -2}),
            effect(AudioEffectKind::Compressor, {-20, 4, 0.005, 0.05}),
            effect(AudioEffectKind::Limiter, {0, 50}),
            effect(AudioEffectKind::Gate, {-40, -60, 10, 200}),
            effect(AudioEffectKind::Reverb, {0.8, 0.9, 60, 0.4}),
            effect(AudioEffectKind::DeEsser, {6000, 2, 6, -20}),
        },
        kClip);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->size(), 7u);
    EXPECT_EQ(std::get<af::ParametricEq>((*out)[0]), (af::ParametricEq{200, 0.7, 3}));
    EXPECT_EQ(std::get<af::ParametricEq>((*out)[1]), (af::ParametricEq{5000, 0.7, -2}));
    const auto& comp = std::get<af::Compressor>((*out)[2]);
    EXPECT_DOUBLE_EQ(comp.threshold, 0.1);
    EXPECT_EQ(comp.ratio, 4);
    EXPECT_DOUBLE_EQ(comp.attack, 5);
    EXPECT_DOUBLE_EQ(comp.release, 50);
    EXPECT_EQ(std::get<af::Limiter>((*out)[3]), (af::Limiter{1.0, 50}));
    const auto& gate = std::get<af::Gate>((*out)[4]);
    EXPECT_DOUBLE_EQ(gate.threshold, 0.01);
    EXPECT_DOUBLE_EQ(gate.range, 0.001);
    EXPECT_EQ(gate.attack, 10);
    EXPECT_EQ(std::get<af::Reverb>((*out)[5]), (af::Reverb{0.8, 0.9, 60, 0.4}));
    EXPECT_EQ(std::get<af::DeEsser>((*out)[6]), (af::DeEsser{6000, 2, 6, -20}));
}

TEST(AudioEffectChain, EffectsThatChangeNothingAreLeftOut) {
    const auto out = compile_audio_effect_chain(
        std::vector{
            effect(AudioEffectKind::Compressor, {6, 4, 0.005, 0.05}, false),  // invalid, but off
            effect(AudioEffectKind::ParametricEq, {1000, 1.5, 0}),
            effect(AudioEffectKind::DeNoise, {0}),
            effect(AudioEffectKind::DeEsser, {6000, 2, 0, -20}),
            effect(AudioEffectKind::Eq3Band, {0, 0, 0}),
        },
        kClip);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->empty());
}

TEST(AudioEffectChain, RangesAreInclusiveAndNothingIsClamped) {
    struct Case {
        AudioEffect effect;
        std::string expected;
    };
    const Case cases[] = {
        {effect(AudioEffectKind::Compressor, {-60.2, 4, 0.005, 0.05}), "ok"},
        {effect(AudioEffectKind::Compressor, {-61, 4, 0.005, 0.05}), refused("compressor threshold")},
        {effect(AudioEffectKind::Compressor, {0.5, 4, 0.005, 0.05}), refused("compressor threshold")},
        {effect(AudioEffectKind::Compressor, {-20, 20, 0.005, 0.05}), "ok"},
        {effect(AudioEffectKind::Compressor, {-20, 21, 0.005, 0.05}), refused("compressor ratio")},
        {effect(AudioEffectKind::Compressor, {-20, 4, 3, 0.05}), refused("compressor attack")},
        {effect(AudioEffectKind::Compressor, {-20, 4, 0.005, 9.5}), refused("compressor release")},
        {effect(AudioEffectKind::Limiter, {0.1, 50}), refused("limiter ceiling")},
        {effect(AudioEffectKind::Limiter, {-1, 0.5}), refused("limiter release")},
        {effect(AudioEffectKind::Reverb, {1.1, 0.9, 60, 0.4}), refused("reverb input gain")},
        {effect(AudioEffectKind::Reverb, {0.8, 0.9, 90001, 0.4}), refused("reverb delay")},
        {effect(AudioEffectKind::DeNoise, {1.5}), refused("denoise strength")},
        {effect(AudioEffectKind::Gate, {0.5, -60, 10, 200}), refused("gate threshold")},
        {effect(AudioEffectKind::Gate, {-40, 0, 0.01, 9000}), "ok"},
        {effect(AudioEffectKind::Gate, {-40, -60, 0, 200}), refused("gate attack")},
        {effect(AudioEffectKind::ParametricEq, {1000, 0, 3}), refused("parametric EQ Q")},
        {effect(AudioEffectKind::ParametricEq, {1e6, 1, 3}), refused("parametric EQ frequency")},
        {effect(AudioEffectKind::ParametricEq, {1000, 1, 901}), refused("parametric EQ gain")},
        {effect(AudioEffectKind::DeEsser, {1999, 2, 6, -20}), refused("de-esser frequency")},
        {effect(AudioEffectKind::DeEsser, {6000, 2, 6, 1}), refused("de-esser threshold")},
        {effect(AudioEffectKind::Eq3Band, {0, 900.5, 0}), refused("3-band EQ")},
        {effect(AudioEffectKind::Eq3Band, {std::nan(""), 0, 0}), refused("3-band EQ")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome({c.effect}), c.expected) << types::to_debug_string(c.effect);
    }
}

TEST(AudioEffectChain, TheFirstFailingCheckOfAnEffectWins) {
    // Threshold and ratio are both out of range: the threshold is checked first.
    EXPECT_EQ(outcome({effect(AudioEffectKind::Compressor, {1, 30, 5, 50})}), refused("compressor threshold"));
    // A valid effect before a failing one yields no partial chain.
    EXPECT_EQ(outcome({effect(AudioEffectKind::DeNoise, {0.5}), effect(AudioEffectKind::Limiter, {3, 50})}),
              refused("limiter ceiling"));
}

TEST(AudioEffectChain, TheTrackCompilerEntryNamesTheClip) {
    types::clip::Clip clip;
    clip.id = utils::Uuid::v5(utils::Uuid{}, "clip");
    clip.audio_effects.push_back(effect(AudioEffectKind::DeNoise, {2}));
    const auto out = compile_audio_filters(clip);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "MLT migration does not yet support denoise strength (" + clip.id.to_string() + ")");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
