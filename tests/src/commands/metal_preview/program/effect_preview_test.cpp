// The Effect Controls still: which scales it takes, the square-pixel size it
// answers at, and a malformed id refused through the dispatcher; the effect
// browser's copy of the input with an effect added, and its arguments.

#include "commands/metal_preview/program/effect_preview.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "support/one_clip_sequence.hpp"

namespace tavik::commands::metal_preview::program::effect_preview {
namespace {

constexpr const char* kGeometry = "Playback error: invalid Effect Controls preview geometry or scale {}; expected Full, 1/2, 1/4, or 1/8";

std::string geometry_text(const std::string& scale) {
    std::string text = kGeometry;
    text.replace(text.find("{}"), 2, scale);
    return text;
}

TEST(EffectPreviewSize, ScalesGiveSquarePixelSizesRoundedAndAtLeastOne) {
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::optional<double> scale;
        PreviewSize size;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, std::nullopt, {1920, 1080}},
        {1920, 1080, 1.0, 0.5, {960, 540}},
        // 1920 × 1.333 × 0.25 = 639.84.
        {1920, 1080, 1.333, 0.25, {640, 270}},
        {3840, 2160, 1.0, 0.125, {480, 270}},
        {720, 1, 1.0, 0.125, {90, 1}},
        {1, 1, 1.0, 0.125, {1, 1}},
        // Just off 0.5 by one unit in the last place: taken as 0.5.
        {100, 100, 1.0, 0.5000000000000001, {50, 50}},
        // 5 × 0.5 = 2.5 rounds away from zero.
        {5, 5, 1.0, 0.5, {3, 3}},
    };
    for (const Case& c : cases) {
        auto size = preview_size(c.width, c.height, c.aspect, c.scale);
        ASSERT_TRUE(size) << c.width << " " << c.scale.value_or(1);
        EXPECT_EQ(*size, c.size) << c.width << " " << c.scale.value_or(1);
    }
}

TEST(EffectPreviewSize, OtherScalesAndBadGeometryAreRefusedNamingTheScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::optional<double> scale;
        std::string shown;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, 0.3, "0.3"},
        {1920, 1080, 1.0, 2.0, "2"},
        {1920, 1080, 0.0, std::nullopt, "1"},
        {1920, 1080, nan, 0.5, "0.5"},
        {1920, 1080, -1.0, 0.5, "0.5"},
        {0, 1080, 1.0, 0.5, "0.5"},
        {1920, 0, 1.0, std::nullopt, "1"},
        {4294967295u, 1, 2.0, std::nullopt, "1"},
    };
    for (const Case& c : cases) {
        auto size = preview_size(c.width, c.height, c.aspect, c.scale);
        ASSERT_FALSE(size) << c.shown;
        EXPECT_EQ(size.error().to_string(), geometry_text(c.shown));
    }
    EXPECT_EQ(preview_scale(0.25 + 1e-9), std::nullopt);
    EXPECT_EQ(preview_scale(0.125), 0.125);
}

TEST(EffectPreviewCommand, AMalformedSequenceIdFailsBeforeAnyRender) {
    ipc::testing::FakeApp app;
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::Recorder r;
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call(
        "render_effect_preview_frame", nlohmann::json{{"sequenceId", "not-a-uuid"}, {"timeSecs", 1.0}}, "main", &app, r)));
    const std::string answer = ipc::testing::show(r.wait());
    EXPECT_TRUE(answer.starts_with("error:{\"code\":\"PlaybackError\",\"details\":\"invalid sequence_id: ")) << answer;
}

TEST(EffectPreviewCommand, ArgumentsOfThePreviewedEffectAreRefusedBeforeAnyRender) {
    const std::string seq = "00000000-0000-4000-8000-0000000000b1";
    const std::string clip = "00000000-0000-4000-8000-0000000000d1";
    struct Case {
        nlohmann::json args;
        std::string answer;
    };
    const Case cases[] = {
        {{{"sequenceId", seq}, {"timeSecs", 1.0}, {"clipId", clip}},
         "error:\"clipId and effectType name the previewed effect together\""},
        {{{"sequenceId", seq}, {"timeSecs", 1.0}, {"effectType", "Mosaic"}},
         "error:\"clipId and effectType name the previewed effect together\""},
        {{{"sequenceId", seq}, {"timeSecs", 1.0}, {"clipId", "nope"}, {"effectType", "Mosaic"}}, "error:\"invalid clipId: "},
    };
    for (const Case& c : cases) {
        ipc::testing::FakeApp app;
        ipc::CommandDispatcher dispatcher;
        ASSERT_TRUE(register_commands(dispatcher));
        ipc::testing::Recorder r;
        ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call("render_effect_preview_frame", c.args, "main", &app, r)));
        const std::string answer = ipc::testing::show(r.wait());
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer << " for " << c.args.dump();
    }
}

mlt_frame::MltFrameInput one_clip_input() {
    mlt_frame::MltFrameInput input;
    input.sequence = test::one_clip_sequence({.media = utils::Uuid::v4(), .width = 64, .height = 36, .fps = 25});
    types::Sequence other = input.sequence;
    other.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b2");
    input.sequences = {other, input.sequence};
    return input;
}

const utils::Uuid kOneClip = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000d1");

const types::clip::Clip& only_clip(const types::Sequence& s) { return *s.tracks[0].clips[0].get_if<types::clip::Clip>(); }

TEST(EffectPreviewInput, TheEffectJoinsACopyUnderItsOwnIdAndTheProjectsSequenceStaysAsItWas) {
    const mlt_frame::MltFrameInput input = one_clip_input();
    const EffectOnClip mosaic{kOneClip, "Mosaic"};
    auto shown = with_effect_on_clip(input, mosaic);
    ASSERT_TRUE(shown) << shown.error().to_string();
    const utils::Uuid preview = effect_preview_sequence_id(input.sequence.id, mosaic);
    EXPECT_EQ(shown->sequence.id, preview);
    EXPECT_NE(preview, input.sequence.id);
    EXPECT_FALSE(shown->reconcile_warp);
    ASSERT_EQ(only_clip(shown->sequence).effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<types::effect_kind::Mosaic>(only_clip(shown->sequence).effects[0].params));
    // The list renders nested clips: the target's entry is the copy, the
    // other sequence is untouched.
    ASSERT_EQ(shown->sequences.size(), 2u);
    EXPECT_EQ(shown->sequences[0], input.sequences[0]);
    EXPECT_EQ(shown->sequences[1], shown->sequence);
    // The same look twice is the same picture (one frame in the cache);
    // another kind or clip is another graph.
    auto again = with_effect_on_clip(input, mosaic);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequence, shown->sequence);
    EXPECT_NE(effect_preview_sequence_id(input.sequence.id, {kOneClip, "Wave"}), preview);
    EXPECT_NE(effect_preview_sequence_id(input.sequence.id, {utils::Uuid::v4(), "Mosaic"}), preview);
}

TEST(EffectPreviewInput, AColourKindFoldsIntoTheGradeAndRefusalsAreTheEditsOwn) {
    mlt_frame::MltFrameInput input = one_clip_input();
    auto balanced = with_effect_on_clip(input, {kOneClip, "BrightnessContrast"});
    ASSERT_TRUE(balanced) << balanced.error().to_string();
    EXPECT_TRUE(only_clip(balanced->sequence).effects.empty());

    struct Case {
        EffectOnClip effect;
        std::string text;
    };
    const Case cases[] = {
        {{kOneClip, "NoSuchEffect"}, "Unknown video effect type: NoSuchEffect"},
        {{utils::Uuid::v4(), "Mosaic"}, "Clip not found"},
    };
    for (const Case& c : cases) {
        auto refused = with_effect_on_clip(input, c.effect);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_NE(refused.error().to_string().find(c.text), std::string::npos) << refused.error().to_string();
    }
    input.sequence.tracks[0].track_type = types::TrackType::Audio;
    auto on_audio = with_effect_on_clip(input, {kOneClip, "Mosaic"});
    ASSERT_FALSE(on_audio);
    EXPECT_NE(on_audio.error().to_string().find("non-video tracks"), std::string::npos) << on_audio.error().to_string();
}

TEST(EffectPreviewInput, APreviewGraphIsHeldUntilItsLastRenderEnds) {
    const utils::Uuid graph = utils::Uuid::v4();
    hold_effect_preview_graph(graph);
    hold_effect_preview_graph(graph);
    EXPECT_EQ(effect_preview_graph_holds(graph), 2);
    release_effect_preview_graph(nullptr, graph);
    EXPECT_EQ(effect_preview_graph_holds(graph), 1);
    release_effect_preview_graph(nullptr, graph);
    EXPECT_EQ(effect_preview_graph_holds(graph), 0);
    // A release with nothing held is no underflow.
    release_effect_preview_graph(nullptr, graph);
    EXPECT_EQ(effect_preview_graph_holds(graph), 0);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::effect_preview
