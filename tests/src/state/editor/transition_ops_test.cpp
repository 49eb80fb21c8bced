#include "state/editor/transition_ops.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using commands::sequence::ClipEdge;
using planner_test::message_of;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TransitionAlign;
using types::TransitionType;

struct TransitionFixture {
    types::Sequence sequence;
    utils::Uuid clip;
    std::vector<utils::Uuid> others;  // one clip of every other kind

    types::clip::Clip& media() {
        for (auto& t : sequence.tracks) {
            for (auto& c : t.clips) {
                if (c.id() == clip) return *c.get_if<types::clip::Clip>();
            }
        }
        throw std::logic_error("no clip");
    }
};

TransitionFixture transition_fixture() {
    SequenceBuilder b(25);
    const auto v = b.track(types::TrackType::Video);
    const auto c = b.track(types::TrackType::Caption);
    TransitionFixture f;
    f.clip = b.media(v, sec(0), sec(4));
    f.others.push_back(b.text(v, sec(5), sec(6)));
    f.others.push_back(b.caption(c, sec(0), sec(1)));
    auto add = [&](types::clip::ClipItem item, types::Time in) {
        item.visit([&](auto& r) {
            r.id = b.next_id();
            r.track_id = v;
            r.timeline_in = in;
            r.timeline_out = in + sec(1);
        });
        f.others.push_back(item.id());
        b.track_of(v).clips.push_back(std::move(item));
    };
    add(types::clip::ColorMatteClip{}, sec(7));
    add(types::clip::AdjustmentLayerClip{}, sec(9));
    add(types::clip::NestedClip{}, sec(11));
    f.sequence = b.build();
    return f;
}

TEST(TransitionCommands, EmptyEdgeGetsTheDerivedIdAndKeepsItWhenAppliedAgain) {
    auto f = transition_fixture();
    const auto start = json_text(f.sequence);
    const ce::ApplyTransition first{f.clip, ClipEdge::Out, TransitionType::Wipe, sec(1), TransitionAlign::End,
                                    types::TransitionDirection::Left, 0.25};
    auto r1 = SequenceEditor::apply(f.sequence, first);
    ASSERT_TRUE(r1) << message_of(r1);
    const auto id = utils::Uuid::v5(f.clip, "transition:out");
    ASSERT_TRUE(f.media().transition_out);
    EXPECT_EQ(f.media().transition_out->id, id);
    EXPECT_EQ(f.media().transition_out->direction, types::TransitionDirection::Left);
    ASSERT_EQ(r1->size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ce::RemoveTransition>(r1->front()));
    const auto after_first = json_text(f.sequence);

    auto r2 = SequenceEditor::apply(
        f.sequence, ce::ApplyTransition{f.clip, ClipEdge::Out, TransitionType::Dissolve, sec(0.5),
                                        TransitionAlign::Center, std::nullopt, std::nullopt});
    ASSERT_TRUE(r2);
    EXPECT_EQ(f.media().transition_out->id, id);
    EXPECT_FALSE(f.media().transition_out->feather);
    ASSERT_EQ(r2->size(), 1u);
    const auto* again = std::get_if<ce::ApplyTransition>(&r2->front());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->transition_type, TransitionType::Wipe);
    EXPECT_EQ(again->duration, sec(1));
    EXPECT_EQ(again->alignment, TransitionAlign::End);
    EXPECT_EQ(again->feather, 0.25);

    ASSERT_TRUE(SequenceEditor::apply(f.sequence, r2->front()));
    EXPECT_EQ(json_text(f.sequence), after_first);
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, r1->front()));
    EXPECT_EQ(json_text(f.sequence), start);
    EXPECT_NE(utils::Uuid::v5(f.clip, "transition:in"), id);
}

TEST(TransitionCommands, AFilledEdgeKeepsAnIdMadeElsewhere) {
    auto f = transition_fixture();
    const auto older = utils::Uuid::v5(f.clip, "older");
    f.media().transition_in = types::Transition{older, TransitionType::Push, sec(1), TransitionAlign::Start, {}, {}};
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, ce::ApplyTransition{f.clip, ClipEdge::In, TransitionType::Fade, sec(2),
                                                                      TransitionAlign::Start, {}, {}}));
    EXPECT_EQ(f.media().transition_in->id, older);
    EXPECT_EQ(f.media().transition_in->transition_type, TransitionType::Fade);
}

TEST(TransitionCommands, FieldChangesUndo) {
    const auto base = types::Transition{utils::Uuid{}, TransitionType::Slide, sec(1), TransitionAlign::Center,
                                        types::TransitionDirection::Up, 0.5};
    auto f = transition_fixture();
    const std::vector<EditCommand> commands{
        ce::SetTransitionDuration{f.clip, ClipEdge::In, sec(3)},
        ce::SetTransitionAlignment{f.clip, ClipEdge::In, TransitionAlign::End},
        ce::SetTransitionType{f.clip, ClipEdge::In, TransitionType::Cover},
        ce::SetTransitionDirection{f.clip, ClipEdge::In, std::nullopt},
        ce::SetTransitionFeather{f.clip, ClipEdge::In, std::nullopt},
        ce::SetTransitionFeather{f.clip, ClipEdge::In, 1.0},
        ce::RemoveTransition{f.clip, ClipEdge::In},
        ce::ApplyAudioTransition{f.clip, ClipEdge::In, {sec(1), types::CrossfadeCurve::EqualPower}},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(ce::to_debug_string(command));
        f.media().transition_in = base;
        f.media().transition_in->id = transition_id(f.clip, ClipEdge::In);
        f.media().audio_crossfade_in = types::AudioCrossfade{sec(2), types::CrossfadeCurve::Linear};
        const auto before = json_text(f.sequence);
        auto r = SequenceEditor::apply(f.sequence, command);
        ASSERT_TRUE(r) << message_of(r);
        EXPECT_NE(json_text(f.sequence), before);
        for (const auto& inverse : *r) ASSERT_TRUE(SequenceEditor::apply(f.sequence, inverse));
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(TransitionCommands, CrossfadesApplyAndRemove) {
    auto f = transition_fixture();
    const auto start = json_text(f.sequence);
    const types::AudioCrossfade fade{sec(0.5), types::CrossfadeCurve::ExponentialFade};
    auto r = SequenceEditor::apply(f.sequence, ce::ApplyAudioTransition{f.clip, ClipEdge::Out, fade});
    ASSERT_TRUE(r);
    EXPECT_EQ(f.media().audio_crossfade_out, fade);
    EXPECT_FALSE(f.media().transition_out);
    ASSERT_TRUE(std::holds_alternative<ce::RemoveAudioTransition>(r->front()));
    auto removed = SequenceEditor::apply(f.sequence, r->front());
    ASSERT_TRUE(removed);
    EXPECT_EQ(json_text(f.sequence), start);
    const auto* back = std::get_if<ce::ApplyAudioTransition>(&removed->front());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->crossfade, fade);
}

TEST(TransitionCommands, Refusals) {
    auto f = transition_fixture();
    const auto missing = utils::Uuid::v5(f.clip, "missing");
    std::vector<std::pair<EditCommand, std::string>> cases{
        {ce::SetTransitionDuration{f.clip, ClipEdge::In, sec(1)}, "No transition at In edge"},
        {ce::RemoveTransition{f.clip, ClipEdge::Out}, "No transition at Out edge"},
        {ce::SetTransitionFeather{f.clip, ClipEdge::Out, 0.5}, "No transition at Out edge"},
        {ce::RemoveAudioTransition{f.clip, ClipEdge::In}, "No audio transition at In edge"},
        {ce::RemoveAudioTransition{f.clip, ClipEdge::Out}, "No audio transition at Out edge"},
        {ce::RemoveTransition{missing, ClipEdge::In}, "Clip not found: " + missing.to_string()},
        {ce::ApplyAudioTransition{missing, ClipEdge::In, {}}, "Clip not found: " + missing.to_string()},
    };
    for (const auto& other : f.others) {
        cases.emplace_back(ce::ApplyTransition{other, ClipEdge::In, TransitionType::Fade, sec(1), TransitionAlign::Start, {}, {}},
                           "Only media clips support transitions");
        cases.emplace_back(ce::SetTransitionType{other, ClipEdge::Out, TransitionType::Fade},
                           "Only media clips support transitions");
        cases.emplace_back(ce::ApplyAudioTransition{other, ClipEdge::In, {}}, "Only media clips support audio transitions");
        cases.emplace_back(ce::RemoveAudioTransition{other, ClipEdge::Out}, "Only media clips support audio transitions");
    }
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(ce::to_debug_string(command));
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(SequenceEditor::apply(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(TransitionCommands, OtherKindsAreARoutingFault) {
    auto f = transition_fixture();
    const auto r = dispatch_transition(f.sequence, ce::AddMarker{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Internal error: unexpected command in dispatch_transition");
}

}  // namespace
}  // namespace tavik::state::editor
