// Tracks written as `track` blocks: transitions promoted between butting
// clips, the track's own settings, and failure of the whole track.

#include "bridge/to_ast_track.hpp"

#include <gtest/gtest.h>

#include "src/bridge/model_fixtures.hpp"
#include "bridge/sequence_rate.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using namespace fixtures;

types::Transition fade(unsigned id, Time duration = Time{1, 2}) {
    return types::Transition{uid(id), types::TransitionType::Fade, duration, types::TransitionAlign::Center};
}

const ast::ClipNode& clip_at(const ast::TrackBlock& block, std::size_t i) {
    return std::get<ast::ClipNode>(block.items.at(i).item);
}

TEST(TrackToAst, IncomingTransitionPromotedOntoTheButtingClip) {
    const auto m = media(1, "a.mov", 24);
    struct Case {
        const char* name;
        Time second_in;        // the first clip ends at 2 s
        bool first_has_out;    // the first clip has its own outgoing transition
        bool text_between;     // a text clip stands before the second clip
        bool want_promoted;
    };
    const Case cases[] = {
        {"butting exactly", Time{2, 1}, false, false, true},
        {"butting, unreduced time", Time{4, 2}, false, false, true},
        {"one frame apart", Time{49, 24}, false, false, false},
        {"first keeps its own", Time{2, 1}, true, false, false},
        {"not media before", Time{2, 1}, false, true, false},
    };
    for (const auto& c : cases) {
        auto first = media_clip(10, m, Time{0, 1}, Time{2, 1});
        if (c.first_has_out) first.transition_out = fade(20, Time{1, 4});
        auto second = media_clip(11, m, c.second_in, Time{4, 1});
        second.transition_in = fade(21);
        std::vector<clip::ClipItem> clips{first};
        if (c.text_between) clips.push_back(text_clip(12, "t", Time{2, 1}, Time{2, 1}));
        clips.push_back(second);
        const auto block =
            with_sequence_fps(24.0, [&] { return track_to_ast(track(1, "V1", clips), std::vector{m}, {}); });
        ASSERT_TRUE(block) << c.name;
        const auto& written = clip_at(*block, 0).transition;
        if (c.want_promoted) {
            ASSERT_TRUE(written) << c.name;
            EXPECT_EQ(ast::to_text(written->duration), "12f@24") << c.name;
            EXPECT_EQ(written->align, ast::TransitionAlign::Center);
        } else if (c.first_has_out) {
            ASSERT_TRUE(written) << c.name;
            EXPECT_EQ(ast::to_text(written->duration), "6f@24") << "the first clip's own, not the second's";
        } else {
            EXPECT_FALSE(written) << c.name;
        }
        // The incoming transition is never written on the clip that has it.
        EXPECT_FALSE(std::get<ast::ClipNode>(block->items.back().item).transition) << c.name;
    }
}

TEST(TrackToAst, TrackSettingsWrittenOnlyWhenNotNeutral) {
    auto t = track(1, "");
    auto block = track_to_ast(t, {}, {});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->name, "");
    EXPECT_EQ(block->id, "00000000-0000-4000-8000-000000000001");
    EXPECT_FALSE(block->enabled || block->mute || block->solo || block->locked || block->volume || block->pan ||
                 block->adjustment || block->ducking);

    t.is_visible = false;
    t.is_locked = true;
    t.is_muted = true;
    t.is_solo = true;
    t.pan = types::Static<double>{-0.5};
    t.volume = types::Animated<double>{{{Time{1, 1}, 1, {}}}};
    t.color = "#123456";
    t.track_type = types::TrackType::Audio;
    block = with_sequence_fps(25.0, [&] { return track_to_ast(t, {}, {}); });
    ASSERT_TRUE(block);
    EXPECT_EQ(block->enabled, false);
    EXPECT_EQ(block->locked, true);
    EXPECT_EQ(block->mute, true);
    EXPECT_EQ(block->solo, true);
    EXPECT_EQ(block->pan, ast::AnimatableValue<double>::fixed(-0.5));
    ASSERT_TRUE(block->volume && block->volume->track());
    EXPECT_EQ(ast::to_text(block->volume->track()->keyframes[0].time), "25f@25");

    // Within 2^-52 of neutral counts as neutral.
    t.volume = types::Static<double>{1 + 1e-17};
    t.pan = types::Static<double>{1e-17};
    block = track_to_ast(t, {}, {});
    EXPECT_FALSE(block->volume || block->pan);
}

TEST(TrackToAst, FirstFailingClipFailsTheTrack) {
    const auto known = media(1, "a.mov");
    const auto unknown = media(2, "b.mov");
    const auto t = track(3, "V1", {media_clip(4, known, Time{0, 1}, Time{1, 1}),
                                   media_clip(5, unknown, Time{1, 1}, Time{2, 1})});
    const auto block = track_to_ast(t, std::vector{known}, {});
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().kind(), BridgeError::Kind::UnknownAsset);
}

}  // namespace
}  // namespace tavik::bridge
