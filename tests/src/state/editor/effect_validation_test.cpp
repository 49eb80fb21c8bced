#include "state/editor/effect_validation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::outcome;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TrackType;

// A render compiler that refuses every effect, recording what it was asked.
class RefusingCompiler : public EffectCompileChecks {
public:
    mlt_engine::compiler::EditCheck video_effect(const types::VideoEffect& effect, const types::clip::ClipItem& clip,
                                                 double fps) const override {
        video.push_back(effect);
        clip_ids.push_back(clip.id());
        rates.push_back(fps);
        return std::unexpected("GaussianBlur radius must be within 0..=250 (clip effect)");
    }
    mlt_engine::compiler::EditCheck audio_effect(const types::AudioEffect& effect,
                                                 const utils::Uuid& clip_id) const override {
        audio.push_back(effect);
        clip_ids.push_back(clip_id);
        return std::unexpected("Compressor ratio must be within 1..=20");
    }

    mutable std::vector<types::VideoEffect> video;
    mutable std::vector<types::AudioEffect> audio;
    mutable std::vector<utils::Uuid> clip_ids;
    mutable std::vector<double> rates;
};

struct ValidationFixture {
    types::Sequence sequence;
    utils::Uuid media;
    utils::Uuid adjustment;
    utils::Uuid text;
    utils::Uuid caption;
    utils::Uuid blur;       // a video effect of the media clip
    utils::Uuid layer_fx;   // a video effect of the adjustment layer
    utils::Uuid compressor; // an audio effect of the media clip
};

ValidationFixture validation_fixture() {
    SequenceBuilder b(29.97);
    const auto v = b.track(TrackType::Video);
    const auto v2 = b.track(TrackType::Video);
    const auto c = b.track(TrackType::Caption);
    ValidationFixture f;
    f.media = b.media(v, sec(0), sec(4));
    f.text = b.text(v, sec(5), sec(6));
    f.caption = b.caption(c, sec(0), sec(2));
    auto blur = *types::VideoEffect::new_default("GaussianBlur");
    blur.id = b.next_id();
    f.blur = blur.id;
    b.media_record(f.media)->effects.push_back(blur);
    types::AudioEffect compressor{b.next_id(), true, types::AudioEffectParams::defaults(types::AudioEffectKind::Compressor)};
    f.compressor = compressor.id;
    b.media_record(f.media)->audio_effects.push_back(compressor);

    types::clip::AdjustmentLayerClip layer;
    layer.id = b.next_id();
    layer.track_id = v2;
    layer.timeline_in = sec(0);
    layer.timeline_out = sec(3);
    auto sharpen = *types::VideoEffect::new_default("Sharpen");
    sharpen.id = b.next_id();
    layer.effects.push_back(sharpen);
    f.adjustment = layer.id;
    f.layer_fx = sharpen.id;
    b.track_of(v2).clips.emplace_back(std::move(layer));
    f.sequence = b.build();
    return f;
}

TEST(EffectValidation, SwitchingOnIsCheckedSwitchingOffNever) {
    const auto f = validation_fixture();
    const RefusingCompiler compiler;
    EXPECT_EQ(outcome(effect_validation::validate(f.sequence, ce::SetVideoEffectEnabled{f.media, f.blur, false}, compiler)),
              "ok");
    EXPECT_TRUE(compiler.video.empty());
    EXPECT_EQ(outcome(effect_validation::validate(f.sequence, ce::SetVideoEffectEnabled{f.media, f.blur, true}, compiler)),
              "GaussianBlur radius must be within 0..=250 (clip effect)");
    EXPECT_EQ(outcome(effect_validation::validate(f.sequence, ce::SetAudioEffectEnabled{f.media, f.compressor, false},
                                                  compiler)),
              "ok");
    EXPECT_EQ(outcome(effect_validation::validate(f.sequence, ce::SetAudioEffectEnabled{f.media, f.compressor, true},
                                                  compiler)),
              "Compressor ratio must be within 1..=20");
}

TEST(EffectValidation, TheCompilerSeesTheEffectAsTheEditLeavesIt) {
    const auto f = validation_fixture();
    const RefusingCompiler compiler;
    const auto& current = f.sequence.tracks[0].clips[0].get_if<types::clip::Clip>()->effects[0];

    types::VideoEffectParams wider = types::effect_kind::GaussianBlur{80};
    (void)effect_validation::validate(f.sequence, ce::UpdateVideoEffect{f.media, f.blur, wider}, compiler);
    const types::EffectTimeRange window{sec(1), sec(2)};
    (void)effect_validation::validate(f.sequence, ce::SetVideoEffectRange{f.media, f.blur, window}, compiler);
    const types::AnimatableValue<double> ramp =
        types::Animated<double>{{{sec(0), 10.0, types::easing::Linear{}}, {sec(1), 40.0, types::easing::Linear{}}}};
    (void)effect_validation::validate(f.sequence, ce::SetVideoEffectParamAnimation{f.media, f.blur, "radius", ramp},
                                      compiler);
    auto restored = *types::VideoEffect::new_default("Mosaic");
    (void)effect_validation::validate(f.sequence, ce::RestoreVideoEffect{f.media, restored, 0}, compiler);
    (void)effect_validation::validate(f.sequence, ce::SetVideoEffectParamAnimation{f.adjustment, f.layer_fx, "amount", {}},
                                      compiler);

    ASSERT_EQ(compiler.video.size(), 5u);
    auto expected = current;
    expected.params = wider;
    EXPECT_EQ(compiler.video[0], expected);
    expected = current;
    expected.range = window;
    EXPECT_EQ(compiler.video[1], expected);
    expected = current;
    expected.animations["radius"] = ramp;
    EXPECT_EQ(compiler.video[2], expected);
    EXPECT_EQ(compiler.video[3], restored);
    EXPECT_TRUE(compiler.video[4].animations.empty());
    EXPECT_EQ(compiler.clip_ids[4], f.adjustment);
    for (double fps : compiler.rates) EXPECT_EQ(fps, 29.97);
    // Nothing changed in the sequence.
    EXPECT_EQ(f.sequence.tracks[0].clips[0].get_if<types::clip::Clip>()->effects[0], current);

    types::AudioEffectParams stronger = types::AudioEffectParams::defaults(types::AudioEffectKind::Compressor);
    stronger.set("ratio", 40);
    (void)effect_validation::validate(f.sequence, ce::UpdateAudioEffect{f.media, f.compressor, stronger}, compiler);
    ASSERT_EQ(compiler.audio.size(), 1u);
    EXPECT_EQ(compiler.audio[0].params, stronger);
    EXPECT_EQ(compiler.audio[0].id, f.compressor);
    EXPECT_EQ(compiler.clip_ids.back(), f.media);
}

TEST(EffectValidation, LookupsAndTheKindsThatAreNotChecked) {
    const auto f = validation_fixture();
    const RefusingCompiler compiler;
    const auto missing = utils::Uuid::v5(f.media, "missing");
    const types::VideoEffectParams blur = types::effect_kind::GaussianBlur{};
    const auto audio_params = types::AudioEffectParams::defaults(types::AudioEffectKind::Limiter);
    const types::AudioEffect limiter{missing, true, audio_params};
    struct Case {
        const char* name;
        EditCommand command;
        std::string expected;
    };
    const Case cases[] = {
        {"unknown video effect", ce::UpdateVideoEffect{f.media, missing, blur}, "Video effect not found"},
        {"missing clip names its id", ce::UpdateVideoEffect{missing, f.blur, blur},
         "Clip not found: " + missing.to_string()},
        {"unknown audio effect", ce::UpdateAudioEffect{f.media, missing, audio_params}, "Audio effect not found"},
        {"missing clip of an audio edit", ce::RestoreAudioEffect{missing, limiter, 0},
         "Clip not found: " + missing.to_string()},
        {"text clips pass to their handler", ce::UpdateVideoEffect{f.text, missing, blur}, "ok"},
        {"caption clips pass to their handler", ce::RestoreAudioEffect{f.caption, limiter, 0}, "ok"},
        {"adjustment layers are not checked for audio", ce::UpdateAudioEffect{f.adjustment, missing, audio_params}, "ok"},
        {"other kinds pass", ce::RemoveVideoEffect{f.media, f.blur}, "ok"},
        {"property kinds pass", ce::SetClipOpacity{missing, types::Static<double>{1}}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(effect_validation::validate(f.sequence, c.command, compiler)), c.expected) << c.name;
    }
}

TEST(EffectValidation, TheRenderCompilerRefusesWhatItCannotCompile) {
    auto f = validation_fixture();
    EXPECT_EQ(outcome(effect_validation::validate(f.sequence, ce::SetVideoEffectEnabled{f.media, f.blur, true})), "ok");
    EXPECT_EQ(outcome(effect_validation::validate(f.sequence, ce::SetAudioEffectEnabled{f.media, f.compressor, true})),
              "ok");

    const auto before = json_text(f.sequence);
    const std::string media = f.media.to_string();
    const auto blur = SequenceEditor::apply(f.sequence,
                                            ce::UpdateVideoEffect{f.media, f.blur, types::effect_kind::GaussianBlur{5000}});
    ASSERT_FALSE(blur.has_value());
    EXPECT_EQ(blur.error().as<error_kind::EditRejected>()->reason,
              "Gaussian Blur radius is invalid (clip " + media + " effect " + f.blur.to_string() +
                  "): static value 1666.6666666666667 is outside allowed range 0..=1024");
    EXPECT_EQ(json_text(f.sequence), before);

    types::AudioEffectParams stronger = types::AudioEffectParams::defaults(types::AudioEffectKind::Compressor);
    stronger.set("ratio", 40);
    const auto audio = SequenceEditor::apply(f.sequence, ce::UpdateAudioEffect{f.media, f.compressor, stronger});
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error().as<error_kind::EditRejected>()->reason,
              "MLT migration does not yet support compressor ratio (clip " + media + " effect " +
                  f.compressor.to_string() + ")");
    EXPECT_EQ(json_text(f.sequence), before);

    // A range past the clip's end is refused too; one inside it is applied.
    const auto late = SequenceEditor::apply(
        f.sequence, ce::SetVideoEffectRange{f.media, f.blur, types::EffectTimeRange{sec(3), sec(5)}});
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().as<error_kind::EditRejected>()->reason,
              "MLT migration does not yet support video effect range (clip " + media + " effect " +
                  f.blur.to_string() + ")");
    EXPECT_EQ(json_text(f.sequence), before);
    EXPECT_TRUE(SequenceEditor::apply(f.sequence,
                                      ce::SetVideoEffectRange{f.media, f.blur, types::EffectTimeRange{sec(1), sec(2)}})
                    .has_value());
}

TEST(EffectValidation, ARefusalStopsTheEditBeforeItsHandler) {
    auto f = validation_fixture();
    const auto before = json_text(f.sequence);
    const auto missing = utils::Uuid::v5(f.media, "missing");
    const auto result = SequenceEditor::apply(f.sequence, ce::UpdateVideoEffect{f.media, missing, types::effect_kind::Grain{}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().as<error_kind::EditRejected>()->reason, "Video effect not found");
    EXPECT_EQ(json_text(f.sequence), before);
}

}  // namespace
}  // namespace tavik::state::editor
