// The pregrade timeline: a copy of the sequence under its own stable id with
// every grade and video effect gone, nested sequences ungraded too, text
// left alone; and the live pregrade graph, released from the frame session
// exactly once.

#include "mlt_engine/frame/pregrade.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/ipc/ipc_test_support.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scripted_render_sessions.hpp"
#include "types/clip/item.hpp"
#include "types/video_effect.hpp"

namespace tavik::commands::mlt_frame::pregrade {
namespace {

const utils::Uuid kNested = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e1");

types::ColorOps graded() {
    types::ColorOps ops;
    ops.input_lut = "look.cube";
    ops.lift = types::ColorWheelValue{};
    ops.masks.emplace_back();
    return ops;
}

// A graded media clip with a blur, a text clip, and a graded nested clip
// of `kNested`, which holds a graded clip of its own.
std::vector<types::Sequence> project() {
    types::Sequence main = test::one_clip_sequence({});
    auto* clip = main.tracks[0].clips[0].get_if<types::clip::Clip>();
    clip->color_ops = graded();
    clip->effects.push_back(*types::VideoEffect::new_default("GaussianBlur"));
    types::clip::TextClip text;
    text.id = utils::Uuid::v4();
    text.font_family = "Serif";
    text.font_color = "#ff0000";
    main.tracks[0].clips.emplace_back(std::move(text));
    types::clip::NestedClip nested;
    nested.id = utils::Uuid::v4();
    nested.sequence_ref = kNested;
    nested.color_ops = graded();
    nested.effects.push_back(*types::VideoEffect::new_default("Glow"));
    main.tracks[0].clips.emplace_back(std::move(nested));

    types::Sequence inner = test::one_clip_sequence({.sequence = kNested});
    inner.tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops = graded();
    return {main, inner};
}

TEST(Pregrade, TheIdIsStableAndNotTheSequences) {
    const utils::Uuid id = test::OneClip{}.sequence;
    EXPECT_EQ(pregrade_sequence_id(id), pregrade_sequence_id(id));
    EXPECT_NE(pregrade_sequence_id(id), id);
    EXPECT_NE(pregrade_sequence_id(id), pregrade_sequence_id(kNested));
    EXPECT_EQ(pregrade_sequence_id(id), utils::Uuid::v5(id, "tavik.hsl-mask-key.pregrade"));
    EXPECT_EQ(kPregradeName.size(), 27u);
}

TEST(Pregrade, GradesAndEffectsGoFromEveryGradedKindAndNothingElseChanges) {
    const std::vector<types::Sequence> sequences = project();
    const auto [copy, list] = pregrade_sequences(sequences[0], sequences);
    EXPECT_EQ(copy.id, pregrade_sequence_id(sequences[0].id));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], copy) << "the target's entry is the stripped copy";
    EXPECT_EQ(list[1].id, kNested) << "nested sequences keep their own id";

    const auto& clips = copy.tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    const auto* media = clips[0].get_if<types::clip::Clip>();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->color_ops, types::ColorOps{});
    EXPECT_TRUE(media->effects.empty());
    types::clip::Clip expected = *sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
    expected.color_ops = {};
    expected.effects.clear();
    EXPECT_EQ(*media, expected) << "no other field is touched";

    EXPECT_EQ(clips[1], sequences[0].tracks[0].clips[1]) << "text keeps its styling";
    const auto* nested = clips[2].get_if<types::clip::NestedClip>();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->color_ops, types::ColorOps{});
    EXPECT_TRUE(nested->effects.empty());
    EXPECT_EQ(list[1].tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops, types::ColorOps{});
    // The project's own sequences are untouched.
    EXPECT_EQ(sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops, graded());
}

TEST(Pregrade, TheInputTransformSwapsTheSequencesAndSkipsWarpReconciliation) {
    MltFrameInput input;
    const std::vector<types::Sequence> sequences = project();
    input.sequence = sequences[0];
    input.sequences = sequences;
    input.sequence_version = 12;
    input.frame_count = 25;
    const MltFrameInput out = pregrade_input(input);
    EXPECT_EQ(out.sequence.id, pregrade_sequence_id(input.sequence.id));
    EXPECT_EQ(out.sequences, pregrade_sequences(input.sequence, input.sequences).second);
    EXPECT_FALSE(out.reconcile_warp);
    EXPECT_EQ(out.sequence_version, 12u);
    EXPECT_EQ(out.frame_count, 25u);
}

TEST(Pregrade, ReleasingDropsOnlyTheLastNotedGraphAndOnlyOnce) {
    ipc::testing::FakeApp app;
    test::ScriptedRenderSessions sessions(app.managed());
    const utils::Uuid a = pregrade_sequence_id(utils::Uuid::v4());
    const utils::Uuid b = pregrade_sequence_id(utils::Uuid::v4());
    note_live_pregrade_graph(a);
    note_live_pregrade_graph(b);
    EXPECT_EQ(live_pregrade_graph(), b);
    release_live_pregrade_graph(&app);
    EXPECT_FALSE(live_pregrade_graph());
    release_live_pregrade_graph(&app);

    // The lanes take their invalidations on their own threads: wait until
    // every lane has had its one.
    std::vector<utils::Uuid> invalidated;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        invalidated.clear();
        for (const auto& worker : sessions.frame_workers) {
            for (const auto& id : worker->invalidated()) invalidated.push_back(id);
        }
        if (invalidated.size() >= sessions.frame_workers.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(invalidated.size(), sessions.frame_workers.size());
    for (const auto& id : invalidated) EXPECT_EQ(id, b);
    const auto lanes = invalidated.size();
    release_live_pregrade_graph(&app);
    std::size_t after = 0;
    for (const auto& worker : sessions.frame_workers) after += worker->invalidated().size();
    EXPECT_EQ(after, lanes) << "a second release does nothing";
}

}  // namespace
}  // namespace tavik::commands::mlt_frame::pregrade
