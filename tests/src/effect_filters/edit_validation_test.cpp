#include "effect_filters/edit_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/mlt_engine/compiler/support/effect_fixture.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace ek = types::effect_kind;
using test::compiler::effect;
using test::compiler::fixed_id;
using test::compiler::linear_keys;
using types::EffectTimeRange;
using types::Time;

// A media clip of `seconds` on the timeline.
types::clip::ClipItem clip_of(Time in, Time out) {
    types::clip::Clip clip;
    clip.id = fixed_id("clip");
    clip.timeline_in = in;
    clip.timeline_out = out;
    return clip;
}

const types::clip::ClipItem& three_seconds() {
    static const types::clip::ClipItem clip = clip_of(Time{10, 1}, Time{13, 1});
    return clip;
}

std::string check(const types::VideoEffect& e, const types::clip::ClipItem& clip = three_seconds(), double fps = 30) {
    const auto r = validate_video_effect_for_edit(e, clip, fps);
    return r ? "ok" : r.error().message();
}

std::string label(const types::VideoEffect& e) { return effect_context_label(fixed_id("clip").to_string(), e.id); }

TEST(EditValidation, ASwitchedOffEffectIsCheckedAsIfItWereOn) {
    auto e = effect(ek::GaussianBlur{3073});
    e.enabled = false;
    EXPECT_EQ(check(e), "Gaussian Blur radius is invalid (" + label(e) +
                            "): static value 1024.3333333333333 is outside allowed range 0..=1024");
}

TEST(EditValidation, ADisabledKeyerIsRefusedExactlyAsAnEnabledOne) {
    ek::UltraKey keyer;
    keyer.output = 3;
    auto e = effect(keyer);
    const std::string enabled = check(e);
    EXPECT_EQ(enabled, "invalid timeline: Ultra Key output must be 0..=2 and setting 0..=3 (" + label(e) + ")");
    e.enabled = false;
    EXPECT_EQ(check(e), enabled);
}

TEST(EditValidation, StaticValuesMustHoldEvenWhereAChannelOverridesThem) {
    auto e = effect(ek::Sharpen{200});
    e.animations["amount"] = linear_keys({{Time{0, 1}, 10}, {Time{1, 1}, 20}});
    EXPECT_EQ(check(e), "Sharpen amount is invalid (" + label(e) + "): static value 10 is outside allowed range 0..=5");
    // With a valid static value, the channel is checked in the second pass.
    e.params = ek::Sharpen{20};
    EXPECT_EQ(check(e), "ok");
    e.animations["amount"] = linear_keys({{Time{0, 1}, 10}, {Time{1, 1}, 101}});
    EXPECT_EQ(check(e),
              "Sharpen amount is invalid (" + label(e) + "): keyframe 2 value 5.05 is outside allowed range 0..=5");
}

TEST(EditValidation, TheStabiliserIsCheckedWithoutCompiling) {
    struct Case {
        double smoothness;
        std::uint32_t method;
        std::string reason;  // empty: passes
    };
    const Case cases[] = {
        {100, 3, ""},
        {0, 0, ""},
        {100.5, 7, "smoothness must be within 0..=100"},
        {std::nan(""), 0, "smoothness must be within 0..=100"},
        {50, 4, "method must be within 0..=3"},
    };
    for (const auto& c : cases) {
        const auto e = effect(ek::WarpStabilizer{c.smoothness, c.method});
        const std::string expected =
            c.reason.empty() ? "ok" : "Dozu Zivedideru parameters are invalid (" + label(e) + "): " + c.reason;
        EXPECT_EQ(check(e), expected) << c.smoothness << " " << c.method;
    }
    auto keyed = effect(ek::WarpStabilizer{50, 7});
    keyed.animations["anything"] = types::Static<double>{1};
    EXPECT_EQ(check(keyed), "Dozu Zivedideru parameters are invalid (" + label(keyed) +
                                "): method must be within 0..=3");
    keyed.params = ek::WarpStabilizer{50, 1};
    EXPECT_EQ(check(keyed), "MLT migration does not yet support WarpStabilizer animation channel (" + label(keyed) + ")");
}

TEST(EditValidation, RangesAreCheckedAgainstTheClipAtTheSequenceRate) {
    auto e = effect(ek::Median{1});
    e.range = EffectTimeRange{Time{2, 1}, Time{3, 1}};
    EXPECT_EQ(check(e), "ok");
    e.range = EffectTimeRange{Time{2, 1}, Time{3031, 1000}};  // 90.93 frames: the 91st is past the end
    EXPECT_EQ(check(e), "MLT migration does not yet support video effect range (" + label(e) + ")");
    // At 29.97 the three seconds are 90 frames too (89.91 rounds up).
    e.range = EffectTimeRange{Time{0, 1}, Time{3, 1}};
    EXPECT_EQ(check(e, three_seconds(), 29.97), "ok");
    EXPECT_EQ(check(e, clip_of(Time{13, 1}, Time{12, 1})),
              "effect host duration is outside Tavik's frame range: Time { num: -1, den: 1 }");
}

TEST(EditValidation, AMatteKeyIsCheckedAsOnAMediaClip) {
    EXPECT_EQ(check(effect(ek::TrackMatteKey{3, 1, false})), "ok");
    const auto bad = effect(ek::TrackMatteKey{3, 2, false});
    EXPECT_EQ(check(bad), "invalid timeline: Track Matte Key composite mode must be 0 or 1 (" + label(bad) + ")");
}

TEST(EditValidation, AudioEffectsAreCompiledAsAChainOfOne) {
    types::AudioEffect compressor{fixed_id("comp"), false,
                                  types::AudioEffectParams::defaults(types::AudioEffectKind::Compressor)};
    EXPECT_TRUE(validate_audio_effect_for_edit(compressor, fixed_id("clip")));
    compressor.params.set("ratio", 40);
    const auto r = validate_audio_effect_for_edit(compressor, fixed_id("clip"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "MLT migration does not yet support compressor ratio (clip " +
                                       fixed_id("clip").to_string() + " effect " + fixed_id("comp").to_string() + ")");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
