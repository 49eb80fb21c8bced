// apply_transition's rules: the exact vocabularies, which clips touch, the
// edge chosen or refused, the opacity ramp of a lone fade, and the runner
// that applies one of them as one undo step.

#include "agent/tools/domain_ops/transition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::transition {
namespace {

using sequence::ClipEdge;
using state::editor::clip_fixture::media;
using state::editor::clip_fixture::ms;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;
using types::Time;
using types::TransitionType;

const std::string kRejected = "Agent tool rejected: ";

TEST(TransitionArgs, NamesAreMatchedExactly) {
    EXPECT_EQ(*parse_transition_type("PageTurn"), TransitionType::PageTurn);
    for (const char* bad : {"dissolve", "Crossfade", ""}) {
        EXPECT_EQ(parse_transition_type(bad).error().to_string(),
                  kRejected + "unknown transition_type '" + bad +
                      "' \u2014 use e.g. Dissolve, DipToBlack, DipToWhite, Fade, Wipe, Slide, Push, ZoomIn, ZoomOut, "
                      "LumaFade");
    }
    EXPECT_EQ(*parse_alignment(std::nullopt), std::nullopt);
    EXPECT_EQ(*parse_alignment("End"), types::TransitionAlign::End);
    EXPECT_EQ(parse_alignment("center").error().to_string(),
              kRejected + "unknown alignment 'center' \u2014 use Start, End, or Center");
    EXPECT_EQ(*parse_edge("Out"), ClipEdge::Out);
    EXPECT_EQ(parse_edge("out").error().to_string(), kRejected + "unknown edge 'out' \u2014 use In or Out");
}

TEST(TransitionArgs, EdgeFactsCountTouchingMediaClipsOnly) {
    // 10 [0,2) touches 11 [2,4) within half a microsecond; 12 starts 1 ms
    // after 11 ends; a text clip touches 12's end on the same track.
    auto touching = media(11, 1, Time::from_rational(2000001, 1000000) - Time{1, 2000000}, sec(4));
    touching.transition_out = types::Transition{};
    auto s = state::editor::clip_fixture::sequence(
        {state::editor::clip_fixture::track(
             1, types::TrackType::Video,
             {media(10, 1, sec(0), sec(2)), touching, media(12, 1, ms(4001), sec(6)),
              state::editor::clip_fixture::text(13, 1, sec(6), sec(8))}),
         state::editor::clip_fixture::track(2, types::TrackType::Audio, {media(20, 2, sec(0), sec(2))})});
    const auto eleven = clip_edge_info(s, uid(11));
    ASSERT_TRUE(eleven) << eleven.error().to_string();
    EXPECT_TRUE(eleven->neighbour_in);
    EXPECT_FALSE(eleven->neighbour_out) << "a millisecond apart";
    EXPECT_TRUE(eleven->transition_out);
    EXPECT_TRUE(eleven->video_track);
    EXPECT_FALSE(clip_edge_info(s, uid(12))->neighbour_out) << "a text clip is no neighbour";
    EXPECT_NEAR(clip_edge_info(s, uid(12))->length_sec, 1.999, 1e-9);
    EXPECT_FALSE(clip_edge_info(s, uid(20))->video_track);
    EXPECT_FALSE(clip_edge_info(s, uid(20))->neighbour_in) << "other tracks do not count";
    EXPECT_EQ(clip_edge_info(s, uid(13)).error().to_string(), kRejected + "only media clips support transitions");
    EXPECT_EQ(clip_edge_info(s, uid(77)).error().to_string(),
              kRejected + "media clip " + uid(77).to_string() + " not found on the active sequence");
}

TEST(TransitionArgs, ChoosingTheEdge) {
    const utils::Uuid id = uid(10);
    const std::string both = kRejected + "clip " + id.to_string() +
                             " has a cut on both edges (In: has a transition; Out: no transition) \u2014 pass edge "
                             "\"In\" for the cut before it or \"Out\" for the cut after it. A transition already on "
                             "that edge is replaced in place.";
    const std::string none = kRejected + "clip " + id.to_string() +
                             " has no adjacent clip on either edge \u2014 a transition needs a cut between two clips. "
                             "For a fade from/to black on a clip with no neighbor, pass transition_type Fade or "
                             "DipToBlack AND an explicit edge (\"In\" to fade in, \"Out\" to fade out)";
    const std::string lone_tail = kRejected +
                                  "no adjacent clip at the Out (tail) edge \u2014 a transition needs a cut between two "
                                  "clips (a lone-edge transition renders as a no-op). Fade and DipToBlack DO work "
                                  "here: they are applied as a fade from/to black";
    const std::string audio = kRejected +
                              "no adjacent clip at that edge, and an audio clip has no opacity to ramp \u2014 use "
                              "set_audio_fade for an audio fade in/out";
    struct Case {
        const char* name;
        EdgeInfo info;
        std::optional<ClipEdge> edge;
        TransitionType type;
        std::optional<ResolvedEdge> out;
        std::string error;
    };
    const EdgeInfo after_only{4, false, true, false, false, true};
    const EdgeInfo before_only{4, true, false, false, false, true};
    const EdgeInfo between{4, true, true, true, false, true};
    const EdgeInfo alone{4, false, false, false, false, true};
    EdgeInfo alone_audio = alone;
    alone_audio.video_track = false;
    const Case cases[] = {
        {"after only", after_only, std::nullopt, TransitionType::Wipe, ResolvedEdge{ClipEdge::Out, false}, ""},
        {"before only", before_only, std::nullopt, TransitionType::Wipe, ResolvedEdge{ClipEdge::In, false}, ""},
        {"between", between, std::nullopt, TransitionType::Wipe, std::nullopt, both},
        {"between, In named", between, ClipEdge::In, TransitionType::Wipe, ResolvedEdge{ClipEdge::In, false}, ""},
        {"alone without an edge, even a fade", alone, std::nullopt, TransitionType::Fade, std::nullopt, none},
        {"lone dissolve", alone, ClipEdge::Out, TransitionType::Dissolve, std::nullopt, lone_tail},
        {"lone fade", alone, ClipEdge::In, TransitionType::Fade, ResolvedEdge{ClipEdge::In, true}, ""},
        {"lone dip", alone, ClipEdge::Out, TransitionType::DipToBlack, ResolvedEdge{ClipEdge::Out, true}, ""},
        {"lone dip on sound", alone_audio, ClipEdge::Out, TransitionType::DipToBlack, std::nullopt, audio},
    };
    for (const Case& c : cases) {
        const auto got = resolve_edge(c.info, c.edge, id, c.type);
        if (c.out) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(*got, *c.out) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().to_string(), c.error) << c.name;
        }
    }
}

TEST(TransitionArgs, LoneFadeRamps) {
    const auto keys_of = [](const edit::EditCommand& command) {
        return std::get<types::Animated<double>>(std::get<edit::SetClipOpacity>(command).value).keyframes;
    };
    using K = types::Keyframe<double>;
    const types::EasingType linear = types::easing::Linear{};
    EXPECT_EQ(keys_of(fade_ramp_command(uid(1), false, 5, 2)),
              (std::vector<K>{{Time{0, 1}, 0.0, linear}, {Time{2, 1}, 1.0, linear}}));
    EXPECT_EQ(keys_of(fade_ramp_command(uid(1), true, 5, 2)),
              (std::vector<K>{{Time{3, 1}, 1.0, linear}, {Time{5, 1}, 0.0, linear}}));
    EXPECT_EQ(keys_of(fade_ramp_command(uid(1), true, 5, 8)),
              (std::vector<K>{{Time{0, 1}, 1.0, linear}, {Time{5, 1}, 0.0, linear}}))
        << "a fade longer than the clip spans it";
}

TEST(TransitionArgs, RampKeepsTheCurveOutsideItsSpan) {
    using K = types::Keyframe<double>;
    const types::EasingType linear = types::easing::Linear{};
    const types::EasingType hold = types::easing::Hold{};
    const auto keys_of = [](const edit::EditCommand& command) {
        return std::get<types::Animated<double>>(std::get<edit::SetClipOpacity>(command).value).keyframes;
    };
    // A fade-in already there stays under a fade-out; a key inside the new
    // span gives way to the ramp.
    const types::AnimatableValue<double> faded_in =
        types::Animated<double>{{{Time{0, 1}, 0.0, linear}, {Time{1, 1}, 1.0, hold}, {Time{4, 1}, 0.3, linear}}};
    EXPECT_EQ(keys_of(ramp_over_opacity(fade_ramp_command(uid(1), true, 5, 2), faded_in)),
              (std::vector<K>{{Time{0, 1}, 0.0, linear},
                              {Time{1, 1}, 1.0, hold},
                              {Time{3, 1}, 1.0, linear},
                              {Time{5, 1}, 0.0, linear}}));
    EXPECT_EQ(keys_of(ramp_over_opacity(fade_ramp_command(uid(1), false, 5, 1), faded_in)),
              (std::vector<K>{{Time{0, 1}, 0.0, linear}, {Time{1, 1}, 1.0, linear}, {Time{4, 1}, 0.3, linear}}));
    // A static opacity is replaced, as the answer says.
    EXPECT_EQ(ramp_over_opacity(fade_ramp_command(uid(1), false, 5, 2), types::Static<double>{0.5}),
              fade_ramp_command(uid(1), false, 5, 2));
}

class ApplyTransitionTool : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        auto s = state::editor::clip_fixture::sequence({state::editor::clip_fixture::track(
            1, types::TrackType::Video, {media(10, 1, sec(0), sec(5)), media(11, 1, sec(5), sec(9))})});
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
        });
    }
    ToolOutcome run(nlohmann::json args) {
        return runtime::block_on(execute_tool("apply_transition", args.dump(), app_, state_, false));
    }
    const types::clip::Clip& clip(const types::ProjectState& p, std::size_t i) {
        return *p.sequences[0].tracks[0].clips[i].get_if<types::clip::Clip>();
    }
};

TEST_F(ApplyTransitionTool, TransitionAtTheCutOrARampAtALoneEdge) {
    const auto cut = run({{"clip_id", uid(10).to_string()}, {"transition_type", "Dissolve"}, {"duration_sec", 0.5}});
    ASSERT_FALSE(cut.is_error) << cut.result;
    EXPECT_EQ(nlohmann::json::parse(cut.result), (nlohmann::json{{"clip_count", 2}, {"ok", true}}));
    const auto p = project();
    ASSERT_TRUE(clip(p, 0).transition_out);
    EXPECT_EQ(clip(p, 0).transition_out->duration, (Time{1, 2}));
    EXPECT_EQ(clip(p, 0).transition_out->alignment, types::TransitionAlign::Center);

    const auto ramp = run({{"clip_id", uid(10).to_string()}, {"transition_type", "Fade"}, {"duration_sec", 2},
                           {"edge", "In"}, {"alignment", "Start"}});
    ASSERT_FALSE(ramp.is_error) << ramp.result;
    const auto answer = nlohmann::json::parse(ramp.result);
    EXPECT_EQ(answer["applied_as"], "opacity_fade");
    EXPECT_EQ(answer["ok"], true);
    const auto keyed = std::get<types::Animated<double>>(clip(project(), 0).opacity).keyframes;
    ASSERT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed[1].time, (Time{2, 1}));
    EXPECT_EQ(undo_entries(), 2u);
    ok("undo", nlohmann::json::object());
    EXPECT_TRUE(std::holds_alternative<types::Static<double>>(clip(project(), 0).opacity));
}

TEST_F(ApplyTransitionTool, FadeInThenFadeOutKeepsBoth) {
    const auto in = run({{"clip_id", uid(10).to_string()}, {"transition_type", "Fade"}, {"duration_sec", 1},
                         {"edge", "In"}});
    ASSERT_FALSE(in.is_error) << in.result;
    const auto again = run({{"clip_id", uid(10).to_string()}, {"transition_type", "DipToBlack"},
                            {"duration_sec", 0.5}, {"edge", "In"}});
    ASSERT_FALSE(again.is_error) << again.result;
    edit([&](types::ProjectState& p) {
        // The two clips stop touching, so clip 10 has two lone edges.
        p.sequences[0].tracks[0].clips[1].get_if<types::clip::Clip>()->timeline_in = sec(6);
        p.sequences[0].tracks[0].clips[1].get_if<types::clip::Clip>()->timeline_out = sec(10);
    });
    const auto tail = run({{"clip_id", uid(10).to_string()}, {"transition_type", "Fade"}, {"duration_sec", 2},
                           {"edge", "Out"}});
    ASSERT_FALSE(tail.is_error) << tail.result;
    std::vector<Time> times;
    std::vector<double> values;
    const auto faded = project();
    for (const auto& key : std::get<types::Animated<double>>(clip(faded, 0).opacity).keyframes) {
        times.push_back(key.time);
        values.push_back(key.value);
    }
    EXPECT_EQ(times, (std::vector<Time>{Time{0, 1}, Time{1, 2}, Time{1, 1}, Time{3, 1}, Time{5, 1}}));
    EXPECT_EQ(values, (std::vector<double>{0.0, 1.0, 1.0, 1.0, 0.0}));
    ok("undo", nlohmann::json::object());
    EXPECT_EQ(std::get<types::Animated<double>>(clip(project(), 0).opacity).keyframes.size(), 3u)
        << "undo takes back only the fade-out";
}

TEST_F(ApplyTransitionTool, RefusalsChangeNothing) {
    const auto before = project().sequences;
    const std::string id = uid(11).to_string();
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"clip_id", id}, {"transition_type", "wipe"}, {"duration_sec", 0}},
         kRejected + "duration_sec must be positive, got 0"},
        {{{"clip_id", id}, {"transition_type", "wipe"}, {"duration_sec", 1}, {"edge", "sideways"}},
         kRejected + "unknown transition_type 'wipe' \u2014 use e.g. Dissolve, DipToBlack, DipToWhite, Fade, Wipe, "
                     "Slide, Push, ZoomIn, ZoomOut, LumaFade"},
        {{{"clip_id", id}, {"transition_type", "Wipe"}, {"duration_sec", 1}, {"alignment", "Middle"},
          {"edge", "sideways"}},
         kRejected + "unknown alignment 'Middle' \u2014 use Start, End, or Center"},
        {{{"clip_id", id}, {"transition_type", "Dissolve"}, {"duration_sec", 1}, {"edge", "Out"}},
         kRejected + "no adjacent clip at the Out (tail) edge \u2014 a transition needs a cut between two clips (a "
                     "lone-edge transition renders as a no-op). Fade and DipToBlack DO work here: they are applied "
                     "as a fade from/to black"},
    };
    for (const auto& [args, error] : cases) {
        const auto outcome = run(args);
        EXPECT_TRUE(outcome.is_error) << args.dump();
        EXPECT_EQ(nlohmann::json::parse(outcome.result)["error"], error) << args.dump();
    }
    EXPECT_TRUE(nlohmann::json::parse(run({{"clip_id", id}, {"duration_sec", 1}}).result)["error"]
                    .get<std::string>()
                    .starts_with("invalid args for apply_transition: missing field `transition_type`"));
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_EQ(project().sequences, before);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::transition
