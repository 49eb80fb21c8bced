#include "taviklang/ast/audio.hpp"

#include <gtest/gtest.h>

#include "taviklang/ast/json_test_support.hpp"

namespace taviklang::ast {
namespace {

using testing::ErrorCase;
using testing::read;
using testing::read_error;
using testing::round_trips;
using testing::written;

AudioOps full_audio() {
    AudioOps a;
    a.volume = AnimatableValue<double>::animated(
        {{{Duration::from_secs(0), 0.0, EasingType{}, std::nullopt, std::nullopt},
          {Duration::from_frames(30, 25.0), 1.0, EasingType{EasingType::Kind::EaseOut, {}},
           std::nullopt, std::nullopt}}});
    a.fade_in = Duration::from_rational(1, 2);
    a.fade_out = Duration::from_screen_timecode(0, 0, 1, 12, 25);
    a.mute = true;
    a.eq = EqOps{3, std::nullopt, -2};
    a.crossfade = AudioCrossfade{Duration::from_frames(12, 24), CrossfadeCurve::EqualPower};
    a.compressor = CompressorOps{-18, 4, 0.01, 0.2};
    a.gate = GateOps{-50, std::nullopt, 5, 100};
    a.loudness = LoudnessOps{-14, 7, -1};
    a.pan = AnimatableValue<double>::fixed(-0.5);
    a.channel = 2;
    a.channel_map = "L,R";
    a.effects_chain = {AudioEffect{ReverbOps{1, 0.8, 60, 0.4}}, AudioEffect{LoudnessOps{-23, {}, {}}},
                       AudioEffect{AudioDenoiseOps{0.5}}};
    return a;
}

TEST(AstAudioJson, RoundTripsAndWritesEveryKey) {
    EXPECT_TRUE(round_trips(full_audio()));
    auto minimal = read<AudioOps>(R"({"mute": false, "effects_chain": [], "gain": 3})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, AudioOps{});
    const auto tree = to_json(*minimal);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->size(), 19u);
    EXPECT_FALSE(tree->contains("gain"));
    EXPECT_EQ(written(AudioEffect{CompressorOps{}}),
              R"({"Compressor":{"attack":null,"ratio":null,"release":null,"threshold":null}})");
}

TEST(AstAudioJson, Reads) {
    EXPECT_EQ(read<AudioEffect>(R"({"Compressor": [1, null, 3, null]})"),
              (AudioEffect{CompressorOps{1, std::nullopt, 3, std::nullopt}}));
    EXPECT_EQ(read<AudioDenoiseOps>("[null]"), AudioDenoiseOps{});
    EXPECT_EQ(read<EqOps>(R"({"low": 3})"), (EqOps{3.0, std::nullopt, std::nullopt}));
    auto crossfade = read<AudioCrossfade>(R"({"duration": {"seconds": 1}, "curve": {"EqualPower": null}})");
    ASSERT_TRUE(crossfade);
    EXPECT_EQ(crossfade->curve, CrossfadeCurve::EqualPower);
    EXPECT_EQ(read<AudioOps>(R"({"mute": true, "effects_chain": [], "volume": null})")->volume, std::nullopt);
}

TEST(AstAudioJson, ReadErrors) {
    const ErrorCase audio[] = {
        {R"({})", "missing field `mute`"},
        {R"({"effects_chain": []})", "missing field `mute`"},
        {R"({"mute": false})", "missing field `effects_chain`"},
        {R"({"mute": null, "effects_chain": []})", "invalid type: unit value, expected a boolean"},
        {R"({"mute": false, "effects_chain": null})", "invalid type: unit value, expected a sequence"},
        {R"({"mute": false, "effects_chain": [], "channel": 2.0})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"mute": false, "effects_chain": [], "channel": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"mute": false, "effects_chain": [], "channel_map": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"mute": false, "effects_chain": [], "eq": {"low": "x"}})", "invalid type: string \"x\", expected f64"},
        {R"({"mute": false, "effects_chain": [], "crossfade": {}})", "missing field `duration`"},
        {R"({"mute": false, "effects_chain": [], "crossfade": {"duration": null}})",
         "invalid type: unit value, expected struct DurationHelper"},
        {R"({"mute": false, "effects_chain": [], "crossfade": {"duration": 1, "curve": "equal_power"}})",
         "unknown variant `equal_power`, expected one of `Linear`, `Exponential`, `Logarithmic`, `EqualPower`"},
        {R"({"mute": false, "effects_chain": [{"Eq": {}}, {"Echo": {}}]})",
         "unknown variant `Echo`, expected one of `Eq`, `Compressor`, `Limiter`, `Gate`, `Reverb`, "
         "`ParametricEq`, `DeEsser`, `Denoise`, `Loudness`"},
        {R"([null,null,null,false,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "invalid length 18, expected struct AudioOps with 19 elements"},
    };
    for (const auto& c : audio) EXPECT_EQ(read_error<AudioOps>(c.input), c.message) << c.input;

    const ErrorCase effect[] = {
        {R"("Compressor")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Eq": {}, "Gate": {}})", "invalid value: map, expected map with a single key"},
        {R"({"compressor": {}})",
         "unknown variant `compressor`, expected one of `Eq`, `Compressor`, `Limiter`, `Gate`, "
         "`Reverb`, `ParametricEq`, `DeEsser`, `Denoise`, `Loudness`"},
        {R"({"Eq": null})", "invalid type: unit value, expected struct EqOps"},
        {R"({"Compressor": [1, 2, 3]})", "invalid length 3, expected struct CompressorOps with 4 elements"},
        {R"({"Denoise": []})", "invalid length 0, expected struct AudioDenoiseOps with 1 element"},
    };
    for (const auto& c : effect) EXPECT_EQ(read_error<AudioEffect>(c.input), c.message) << c.input;
}

TEST(AstAudio, EqualityAndCopies) {
    const AudioOps original = full_audio();
    AudioOps copy = original;
    std::get<ReverbOps>(copy.effects_chain[0].ops).decay = 0.9;
    EXPECT_NE(copy, original);
    EXPECT_EQ(std::get<ReverbOps>(original.effects_chain[0].ops).decay, 0.4);
    // Same kind and equal payloads; another kind with the same numbers differs.
    EXPECT_EQ((AudioEffect{EqOps{1, 2, 3}}), (AudioEffect{EqOps{1, 2, 3}}));
    EXPECT_NE((AudioEffect{EqOps{1, 2, 3}}), (AudioEffect{LoudnessOps{1, 2, 3}}));
}

}  // namespace
}  // namespace taviklang::ast
