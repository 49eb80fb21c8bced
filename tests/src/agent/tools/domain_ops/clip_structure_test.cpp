// The clip structure and sound tools on a window's project: moves, trims,
// razor cuts through linked pairs as one undo step, removals that only an
// approved change may make, and the speed and volume tools with what the
// volume report says about a clip that cannot be heard.

#include "agent/tools/domain_ops/clip_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/domain_ops/speed_volume.hpp"
#include "agent/tools/execute.hpp"
#include "agent/tools/executor.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::executor {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::media;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::text;
using state::editor::clip_fixture::uid;
using types::Time;
using types::TrackType;

std::string id_of(int n) { return uid(n).to_string(); }

std::string rejected(const std::string& message) {
    return json{{"code", "AgentToolRejected"}, {"error", "Agent tool rejected: " + message}}.dump();
}

class ClipToolCalls : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&sequence_undo::register_commands}); }

    // V1: picture 10 at 1..4 s (source 10..13 s), text 11 at 5..6 s.
    // A1: sound 20 at 1..4 s, linked to 10. A2 (locked unless asked): 30.
    void layout(bool lock_audio = false) {
        auto picture = media(10, 1, sec(1), sec(4), sec(10));
        auto sound = media(20, 2, sec(1), sec(4), sec(10));
        picture.is_linked = sound.is_linked = true;
        picture.linked_clip_id = sound.id;
        sound.linked_clip_id = picture.id;
        auto v1 = state::editor::clip_fixture::track(1, TrackType::Video, {picture, text(11, 1, sec(5), sec(6))});
        v1.name = "V1";
        auto a1 = state::editor::clip_fixture::track(2, TrackType::Audio, {sound});
        a1.name = "A1";
        a1.is_locked = lock_audio;
        auto a2 = state::editor::clip_fixture::track(3, TrackType::Audio, {media(30, 3, sec(0), sec(2))});
        a2.name = "A2";
        auto s = state::editor::clip_fixture::sequence({v1, a1, a2});
        types::MediaItem item;
        item.id = uid(900);
        item.file_path = (root_ / "missing.wav").string();
        item.file_name = "missing.wav";
        item.media_info.has_audio = false;
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
            p.media_items = {item};
        });
    }
    ToolOutcome run(const std::string& tool, const std::string& args, bool staged = false) {
        return runtime::block_on(execute_tool(tool, args, app_, state_, staged));
    }
    const types::clip::Clip* clip(const types::ProjectState& p, int n) {
        for (const auto& t : p.sequences[0].tracks) {
            for (const auto& item : t.clips) {
                if (item.id() == uid(n)) return item.get_if<types::clip::Clip>();
            }
        }
        return nullptr;
    }
    std::size_t clips_on(std::size_t track) { return project().sequences[0].tracks[track].clips.size(); }
    std::string timeline() {
        const auto p = project();
        auto text = tavik::json::to_text(p.sequences[0]);
        return text ? *text : std::string{};
    }
};

TEST_F(ClipToolCalls, RefusalsChangeNothing) {
    layout();
    const std::string before = timeline();
    struct Case {
        const char* tool;
        std::string args;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"move_clip", R"({"clip_id":")" + id_of(10) + R"(","track_id":"V9","start_sec":-0.5})",
         rejected("invalid track_id: V9 \u2014 the active sequence's tracks are V1 (" + id_of(1) + "), A1 (" +
                  id_of(2) + "), A2 (" + id_of(3) + ")")},
        {"move_clip", R"({"clip_id":")" + id_of(10) + R"(","track_id":"V1","start_sec":-0.5})",
         rejected("start_sec must be >= 0, got -0.5")},
        {"trim_clip", R"({"clip_id":")" + id_of(10) + R"(","duration_sec":0})",
         rejected("duration_sec must be positive, got 0")},
        {"trim_clip", R"({"clip_id":")" + id_of(11) + R"(","duration_sec":1})",
         rejected("media clip " + id_of(11) + " not found on the active sequence")},
        {"split_clip", R"({"clip_id":")" + id_of(10) + R"(","at_sec":-1})", rejected("at_sec must be >= 0, got -1")},
        {"split_clip", R"({"clip_id":" )" + id_of(10) + R"( ","at_sec":2})",
         rejected("invalid clip_id:  " + id_of(10) + " ")},
        {"delete_clip", R"({"clip_id":")" + id_of(10) + R"("})", rejected(std::string(kUnstagedRemoval))},
        {"remove_clips", R"({"clip_ids":[")" + id_of(10) + R"(","x"]})", rejected("invalid clip_id: x")},
        {"remove_clips", R"({"clip_ids":[")" + id_of(10) + R"("],"ripple":true})",
         rejected(std::string(kUnstagedRemoval))},
        {"set_clip_speed", R"({"clip_id":")" + id_of(10) + R"(","speed":0})", rejected("speed must be positive, got 0")},
        {"set_clip_speed", R"({"clip_id":")" + id_of(10) + R"(","speed":-1})",
         rejected("speed must be positive, got -1")},
        {"set_clip_volume", R"({"clip_id":")" + id_of(10) + R"(","volume":-0.1})",
         rejected("volume must be >= 0, got -0.1")},
    };
    for (const Case& c : cases) {
        const ToolOutcome outcome = run(c.tool, c.args);
        EXPECT_TRUE(outcome.is_error) << c.tool << " " << c.args;
        EXPECT_EQ(outcome.result, c.result) << c.tool << " " << c.args;
    }
    // A record that cannot be read is a plain error, without the code.
    const ToolOutcome unread = run("split_clip", R"({"at_sec":2})");
    EXPECT_TRUE(unread.is_error);
    const json plain = json::parse(unread.result);
    EXPECT_FALSE(plain.contains("code")) << unread.result;
    EXPECT_TRUE(plain["error"].get<std::string>().starts_with("invalid args for split_clip: missing field `clip_id`"))
        << unread.result;
    // The editor's own refusal: a cut outside the clip.
    const ToolOutcome outside = run("split_clip", R"({"clip_id":")" + id_of(30) + R"(","at_sec":7})");
    EXPECT_TRUE(outside.is_error);
    EXPECT_TRUE(json::parse(outside.result)["error"].get<std::string>().starts_with(
        "Agent tool rejected: timeline edit failed: "))
        << outside.result;

    EXPECT_EQ(timeline(), before);
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(ClipToolCalls, ExtremeTimesAnswerWithoutHarm) {
    layout();
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"move_clip", R"({"clip_id":")" + id_of(30) + R"(","track_id":"A2","start_sec":1e300})"},
        {"trim_clip", R"({"clip_id":")" + id_of(30) + R"(","duration_sec":1e300})"},
        {"split_clip", R"({"clip_id":")" + id_of(10) + R"(","at_sec":1e300})"},
        {"set_clip_speed", R"({"clip_id":")" + id_of(30) + R"(","speed":1e-300})"},
        {"set_clip_speed", R"({"clip_id":")" + id_of(30) + R"(","speed":1e300})"},
        {"set_clip_volume", R"({"clip_id":")" + id_of(30) + R"(","volume":1e300})"},
    };
    for (const auto& [tool, args] : calls) {
        const std::size_t before = undo_entries();
        const ToolOutcome outcome = run(tool, args);
        EXPECT_TRUE(json::accept(outcome.result)) << tool << ": " << outcome.result;
        if (outcome.is_error) EXPECT_EQ(undo_entries(), before) << tool << ": " << outcome.result;
    }
}

TEST_F(ClipToolCalls, MovesAndTrims) {
    layout();
    const ToolOutcome moved = run("move_clip", R"({"clip_id":")" + id_of(30) + R"(","track_id":" a2 ","start_sec":0})");
    ASSERT_FALSE(moved.is_error) << moved.result;
    EXPECT_EQ(moved.result, R"({"clip_count":4,"ok":true})");

    const ToolOutcome moved_later = run("move_clip", R"([")" + id_of(30) + R"(","A2",6.4])");
    ASSERT_FALSE(moved_later.is_error) << moved_later.result;
    const auto later = project();
    ASSERT_NE(clip(later, 30), nullptr);
    EXPECT_EQ(clip(later, 30)->timeline_in, Time::from_rational(32, 5));

    // 1..4 s with source 10..13 s, 1.6 s long: ends at 13/5 and 58/5 (on
    // the sequence's frames, which the editor keeps to).
    const ToolOutcome trimmed = run("trim_clip", R"({"clip_id":")" + id_of(20) + R"(","duration_sec":1.6})");
    ASSERT_FALSE(trimmed.is_error) << trimmed.result;
    const auto trimmed_project = project();
    const auto* sound = clip(trimmed_project, 20);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->timeline_out, Time::from_rational(13, 5));
    EXPECT_EQ(sound->source_out, Time::from_rational(58, 5));
    EXPECT_EQ(undo_entries(), 3u);
}

TEST_F(ClipToolCalls, RazorThroughALinkedPairIsOneUndoStep) {
    layout();
    const ToolOutcome cut = run("split_clip", R"({"clip_id":")" + id_of(10) + R"(","at_sec":2.5})");
    ASSERT_FALSE(cut.is_error) << cut.result;
    EXPECT_EQ(cut.result, R"({"clip_count":6,"ok":true})");
    EXPECT_EQ(clips_on(0), 3u);
    EXPECT_EQ(clips_on(1), 2u) << "the linked sound is cut too";
    EXPECT_EQ(undo_entries(), 1u);
    const auto& entry = runtime::block_on([&]() -> runtime::Task<std::string> {
        auto stack = co_await state_->project.undo.lock();
        co_return stack->entries().empty() ? std::string{} : stack->entries().back().label;
    }());
    EXPECT_EQ(entry, kRazorLinkedClips);
    std::size_t updates = 0;
    for (const auto& sent : app_.emitted()) updates += sent.event == "sequence-updated" ? 1 : 0;
    EXPECT_EQ(updates, 2u) << "one page update per cut";
    ok("undo", json::object());
    EXPECT_EQ(clips_on(0), 2u);
    EXPECT_EQ(clips_on(1), 1u);
}

TEST_F(ClipToolCalls, RazorCutsOnlyTheClipWhenThePartnerCannotBeCut) {
    struct Case {
        const char* name;
        bool lock_audio;
        double at;
    };
    for (const Case c : {Case{"at the partner's start", false, 1.0}, Case{"partner on a locked lane", true, 2.5}}) {
        layout(c.lock_audio);
        // The picture is moved so that 1 s lies inside it but on the sound's edge.
        if (c.at == 1.0) {
            edit([&](types::ProjectState& p) {
                auto& picture = p.sequences[0].tracks[0].clips[0];
                auto* m = picture.get_if<types::clip::Clip>();
                m->timeline_in = Time::from_rational(1, 2);
                m->source_out = m->source_in + (m->timeline_out - m->timeline_in);
            });
        }
        const std::size_t undo_before = undo_entries();
        const ToolOutcome cut = run("split_clip", R"({"clip_id":")" + id_of(10) + R"(","at_sec":)" +
                                                      std::to_string(c.at) + "}");
        EXPECT_FALSE(cut.is_error) << c.name << ": " << cut.result;
        EXPECT_EQ(clips_on(0), 3u) << c.name;
        EXPECT_EQ(clips_on(1), 1u) << c.name;
        EXPECT_EQ(undo_entries(), undo_before + 1) << c.name;
    }
}

TEST_F(ClipToolCalls, RazorThroughALinkedPairIsAllOrNothing) {
    struct Case {
        const char* name;
        std::function<void(types::ProjectState&)> arrange;
        double at;
        bool refused;  // else only the picture is cut
    };
    auto picture_of = [](types::ProjectState& p) { return p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>(); };
    const std::vector<Case> cases = {
        // 2.495 s lies inside the sound (from 2.49 s), but the editor cuts on
        // frame 62, 2.48 s, which is before it.
        {"partner starting between the time and its frame",
         [](types::ProjectState& p) {
             auto* sound = p.sequences[0].tracks[1].clips[0].get_if<types::clip::Clip>();
             sound->timeline_in = Time::from_rational(249, 100);
             sound->source_in = sound->source_out - (sound->timeline_out - sound->timeline_in);
         },
         2.495, false},
        {"clip linked to itself",
         [&](types::ProjectState& p) { picture_of(p)->linked_clip_id = uid(10); }, 2.5, false},
        // The editor refuses the second cut: the first is put back.
        {"partner the editor cannot cut",
         [&](types::ProjectState& p) {
             p.sequences[0].tracks.push_back(
                 state::editor::clip_fixture::track(4, TrackType::Video, {text(40, 4, sec(1), sec(4))}));
             picture_of(p)->linked_clip_id = uid(40);
         },
         2.5, true},
    };
    for (const Case& c : cases) {
        layout();
        edit(c.arrange);
        const std::string before = timeline();
        const std::size_t undo_before = undo_entries();
        const ToolOutcome cut = run("split_clip", R"({"clip_id":")" + id_of(10) + R"(","at_sec":)" +
                                                      json(c.at).dump() + "}");
        if (c.refused) {
            ASSERT_TRUE(cut.is_error) << c.name << ": " << cut.result;
            EXPECT_TRUE(json::parse(cut.result)["error"].get<std::string>().starts_with(
                "Agent tool rejected: timeline edit failed: "))
                << c.name << ": " << cut.result;
            EXPECT_EQ(timeline(), before) << c.name;
            EXPECT_EQ(undo_entries(), undo_before) << c.name;
            continue;
        }
        EXPECT_FALSE(cut.is_error) << c.name << ": " << cut.result;
        EXPECT_EQ(clips_on(0), 3u) << c.name;
        EXPECT_EQ(clips_on(1), 1u) << c.name;
        EXPECT_EQ(undo_entries(), undo_before + 1) << c.name;
    }
}

TEST_F(ClipToolCalls, TrimStopsAtTheMediaEnd) {
    layout();
    // Clip 30 plays source 0..2 s of a 3 s file, alone on its lane.
    edit([](types::ProjectState& p) { p.media_items[0].media_info.duration = 3; });
    const std::string before = timeline();
    const ToolOutcome past = run("trim_clip", R"({"clip_id":")" + id_of(30) + R"(","duration_sec":4})");
    ASSERT_TRUE(past.is_error) << past.result;
    EXPECT_EQ(past.result, rejected("clip " + id_of(30) + " has only 1.000s of tail handle; cannot lengthen by 2.000s"));
    EXPECT_EQ(timeline(), before);
    EXPECT_EQ(undo_entries(), 0u);
    const ToolOutcome to_end = run("trim_clip", R"({"clip_id":")" + id_of(30) + R"(","duration_sec":3})");
    ASSERT_FALSE(to_end.is_error) << to_end.result;
    const auto p = project();
    ASSERT_NE(clip(p, 30), nullptr);
    EXPECT_EQ(clip(p, 30)->source_out, sec(3));
}

TEST_F(ClipToolCalls, TrimMeasuresFromTheClipAsTheEditFindsIt) {
    layout();
    // The page moves clip 30 (0..2 s, source 0..2 s) to 0.5 s after the
    // tool looked it up but before its edit runs.
    std::shared_ptr<state::app::AppState> state = state_;
    auto* app = &app_;
    auto outcome = std::make_shared<std::optional<ToolOutcome>>();
    runtime::block_on([&]() -> runtime::Task<void> {
        sequence::HistoryLock held = co_await sequence::HistoryLock::take(*state);
        runtime::spawn([](std::shared_ptr<state::app::AppState> s, decltype(app) a,
                          std::shared_ptr<std::optional<ToolOutcome>> out) -> runtime::Task<void> {
            auto running = execute_tool("trim_clip", R"({"clip_id":")" + id_of(30) + R"(","duration_sec":1.5})", *a, s,
                                        false);
            ToolOutcome done = co_await std::move(running);
            *out = std::move(done);
        }(state, app, outcome));
        co_await runtime::sleep_for(std::chrono::milliseconds(300));
        {
            auto project = co_await state->project.project.write();
            auto* lone = project->sequences[0].tracks[2].clips[0].get_if<types::clip::Clip>();
            lone->timeline_in = Time::from_rational(1, 2);
            lone->timeline_out = Time::from_rational(5, 2);
        }
        held.release();
        for (int i = 0; i < 3000 && !outcome->has_value(); ++i) co_await runtime::sleep_for(std::chrono::milliseconds(10));
    }());
    ASSERT_TRUE(outcome->has_value());
    ASSERT_FALSE((*outcome)->is_error) << (*outcome)->result;
    const auto p = project();
    ASSERT_NE(clip(p, 30), nullptr);
    EXPECT_EQ(clip(p, 30)->timeline_in, Time::from_rational(1, 2));
    EXPECT_EQ(clip(p, 30)->timeline_out, sec(2));
    EXPECT_EQ(clip(p, 30)->source_out, Time::from_rational(3, 2));
}

TEST_F(ClipToolCalls, RemovalsRunOnlyWhenStaged) {
    layout();
    const ToolOutcome removed = run("delete_clip", R"({"clip_id":")" + id_of(30) + R"("})", true);
    ASSERT_FALSE(removed.is_error) << removed.result;
    EXPECT_EQ(removed.result, R"({"clip_count":3,"ok":true})");
    EXPECT_EQ(clips_on(2), 0u);
    const ToolOutcome both = run("remove_clips", R"({"clip_ids":[")" + id_of(11) + R"(",")" + id_of(20) + R"("]})", true);
    ASSERT_FALSE(both.is_error) << both.result;
    EXPECT_EQ(both.result, R"({"clip_count":1,"ok":true})");
    EXPECT_EQ(undo_entries(), 2u);
}

TEST_F(ClipToolCalls, SpeedGoesToTheEditor) {
    layout();
    const ToolOutcome half = run("set_clip_speed", R"({"clip_id":")" + id_of(30) + R"(","speed":0.5})");
    ASSERT_FALSE(half.is_error) << half.result;
    EXPECT_EQ(half.result, R"({"clip_count":4,"ok":true})");
    const auto slowed = project();
    const auto* slow = clip(slowed, 30);
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->speed, (types::AnimatableValue<double>{types::Static<double>{0.5}}));
    EXPECT_EQ(undo_entries(), 1u);
}

TEST(VolumeGain, OneDecimalOrNone) {
    EXPECT_EQ(volume_gain_db(0.5), -6.0);
    EXPECT_EQ(volume_gain_db(2), 6.0);
    EXPECT_EQ(volume_gain_db(1), 0.0);
    EXPECT_FALSE(std::signbit(*volume_gain_db(0.998))) << "a volume just under 1 is 0 dB, not -0 dB";
    EXPECT_EQ(volume_gain_db(0), std::nullopt);
    EXPECT_EQ(volume_gain_db(-1), std::nullopt);
}

TEST_F(ClipToolCalls, VolumeReportsWhyAClipIsNotHeard) {
    layout();
    edit([&](types::ProjectState& p) {
        auto* lone = p.sequences[0].tracks[2].clips[0].get_if<types::clip::Clip>();
        lone->audio_muted = true;
    });
    struct Case {
        const char* name;
        int clip;
        double volume;
        json expected;
    };
    const std::vector<Case> cases = {
        {"silent", 20, 0,
         json{{"clip_count", 4}, {"gain_db", nullptr}, {"levels", nullptr},
              {"levels_unavailable", "the clip is muted"}, {"ok", true}, {"volume", 0.0}}},
        {"half, media without sound", 20, 0.5,
         json{{"clip_count", 4}, {"gain_db", -6.0}, {"levels", nullptr},
              {"levels_unavailable", "the media has no audio"}, {"ok", true}, {"volume", 0.5}}},
        {"video lane with linked sound", 10, 2,
         json{{"clip_count", 4}, {"gain_db", 6.0}, {"levels", nullptr},
              {"levels_unavailable", "the clip is on video lane V1, whose sound does not play; its sound plays from "
                                     "linked audio clip " + id_of(20) + " \u2014 set that clip's volume"},
              {"linked_audio_clip_id", id_of(20)}, {"ok", true}, {"volume", 2.0}}},
        {"muted on an audio lane", 30, 1,
         json{{"clip_count", 4}, {"gain_db", 0.0}, {"levels", nullptr},
              {"levels_unavailable", "the clip's audio is muted"}, {"linked_audio_clip_id", nullptr}, {"ok", true},
              {"volume", 1.0}}},
    };
    for (const Case& c : cases) {
        const ToolOutcome set = run("set_clip_volume", R"({"clip_id":")" + id_of(c.clip) + R"(","volume":)" +
                                                           json(c.volume).dump() + "}");
        ASSERT_FALSE(set.is_error) << c.name << ": " << set.result;
        EXPECT_EQ(json::parse(set.result), c.expected) << c.name << ": " << set.result;
    }
    EXPECT_EQ(undo_entries(), cases.size());

    // Unlinked, the picture's lane says no clip carries its sound.
    edit([&](types::ProjectState& p) {
        auto* picture = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
        picture->linked_clip_id.reset();
        picture->is_linked = false;
    });
    const ToolOutcome lone = run("set_clip_volume", R"({"clip_id":")" + id_of(10) + R"(","volume":1})");
    ASSERT_FALSE(lone.is_error) << lone.result;
    const json report = json::parse(lone.result);
    EXPECT_EQ(report["levels_unavailable"],
              "the clip is on video lane V1, whose sound does not play, and no audio clip is linked to it");
    EXPECT_EQ(report["linked_audio_clip_id"], nullptr);

    // A text clip has no clip volume: the editor's refusal, nothing recorded.
    const std::size_t before = undo_entries();
    const ToolOutcome refused = run("set_clip_volume", R"({"clip_id":")" + id_of(11) + R"(","volume":1})");
    EXPECT_TRUE(refused.is_error) << refused.result;
    EXPECT_EQ(undo_entries(), before);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor
