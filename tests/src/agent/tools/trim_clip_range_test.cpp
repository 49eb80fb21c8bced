// Trimming a clip's range with its linked partner: the checks made before
// anything changes, the commands each edge becomes, and one undo step for
// the whole call.

#include "agent/tools/trim_clip_range.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::ops_contract {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::ms;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;
using types::Time;

class TrimClipRangeTool : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        using state::editor::clip_fixture::media;
        using state::editor::clip_fixture::track;
        open_window({&sequence_undo::register_commands});
        // V1: picture 10 at 2..6 s (source 1..5 s), then 11 at 6..8 s; A1:
        // sound 20 linked to 10; 12 names a partner that is not there.
        auto picture = media(10, 1, sec(2), sec(6), sec(1));
        picture.linked_clip_id = uid(20);
        picture.is_linked = true;
        auto sound = media(20, 2, sec(2), sec(6), sec(1));
        sound.linked_clip_id = uid(10);
        sound.is_linked = true;
        auto stray = media(12, 2, sec(10), sec(11), sec(0));
        stray.linked_clip_id = uid(77);
        auto sequence = state::editor::clip_fixture::sequence(
            {track(1, types::TrackType::Video, {picture, media(11, 1, sec(6), sec(8))}),
             track(2, types::TrackType::Audio, {sound, stray})});
        types::MediaItem item;
        item.id = uid(900);
        item.file_name = "take.mov";
        item.file_path = "/footage/take.mov";
        item.media_info.duration = 8;
        item.media_info.width = 1920;
        item.media_info.height = 1080;
        item.media_info.has_audio = true;
        edit([&](types::ProjectState& p) {
            p.media_items = {item};
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    ToolOutcome run(const json& args) {
        return runtime::block_on(execute_tool("trim_clip_range", args.dump(), app_, state_, false));
    }
    json args(int clip, double head, double tail) {
        return {{"clip_id", uid(clip).to_string()}, {"head_delta_sec", head}, {"tail_delta_sec", tail}};
    }
    // The call, with `change` made after the tool read the timeline and
    // before its edit takes the lock (the page's edit that got there first).
    ToolOutcome run_overtaken(const json& args, const std::function<void(types::ProjectState&)>& change) {
        std::shared_ptr<state::app::AppState> state = state_;
        auto* app = &app_;
        auto outcome = std::make_shared<std::optional<ToolOutcome>>();
        const std::string text = args.dump();
        runtime::block_on([&]() -> runtime::Task<void> {
            sequence::HistoryLock held = co_await sequence::HistoryLock::take(*state);
            runtime::spawn([](std::shared_ptr<state::app::AppState> s, decltype(app) a, std::string call_args,
                              std::shared_ptr<std::optional<ToolOutcome>> out) -> runtime::Task<void> {
                auto running = execute_tool("trim_clip_range", call_args, *a, s, false);
                ToolOutcome done = co_await std::move(running);
                *out = std::move(done);
            }(state, app, text, outcome));
            co_await runtime::sleep_for(std::chrono::milliseconds(300));
            {
                auto project = co_await state->project.project.write();
                change(*project);
            }
            held.release();
            for (int i = 0; i < 3000 && !outcome->has_value(); ++i) {
                co_await runtime::sleep_for(std::chrono::milliseconds(10));
            }
        }());
        EXPECT_TRUE(outcome->has_value());
        return outcome->value_or(ToolOutcome{});
    }
    types::clip::Clip clip(std::size_t lane, std::size_t at) {
        return *project().sequences[0].tracks[lane].clips[at].get_if<types::clip::Clip>();
    }
};

TEST_F(TrimClipRangeTool, TrimsThePartnerTooAndUndoesAsOneStep) {
    // Quarter-second edges fall on the 25 fps frame grid the editor keeps.
    const auto outcome = run(args(10, 0.4, 1));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(json::parse(outcome.result),
              (json{{"clip_ids", {uid(10).to_string(), uid(20).to_string()}},
                    {"commands", 4},
                    {"head_delta_sec", 0.4},
                    {"ok", true},
                    {"ripple", false},
                    {"tail_delta_sec", 1}}));
    for (const std::size_t lane : {0u, 1u}) {
        const auto trimmed = clip(lane, 0);
        EXPECT_EQ(trimmed.timeline_in, ms(2400)) << lane;
        EXPECT_EQ(trimmed.source_in, ms(1400)) << lane;
        EXPECT_EQ(trimmed.timeline_out, sec(5)) << lane;
        EXPECT_EQ(trimmed.source_out, sec(4)) << lane;
    }
    EXPECT_EQ(clip(0, 1).timeline_in, sec(6)) << "no ripple: the next clip stays";
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", json::object());
    for (const std::size_t lane : {0u, 1u}) {
        EXPECT_EQ(clip(lane, 0).timeline_in, sec(2)) << lane;
        EXPECT_EQ(clip(lane, 0).timeline_out, sec(6)) << lane;
    }
}

TEST_F(TrimClipRangeTool, LinkedPartnersLeftOutOrMissing) {
    auto alone = args(10, 0.5, 0);
    alone["include_linked"] = false;
    const auto outcome = run(alone);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(json::parse(outcome.result)["clip_ids"], json::array({uid(10).to_string()}));
    EXPECT_EQ(json::parse(outcome.result)["commands"], 1);
    EXPECT_EQ(clip(1, 0).timeline_in, sec(2)) << "the partner is untouched";
    // A partner id that names no clip is skipped without a word.
    const auto stray = run(args(12, 0.25, 0));
    ASSERT_FALSE(stray.is_error) << stray.result;
    EXPECT_EQ(json::parse(stray.result)["clip_ids"], json::array({uid(12).to_string()}));
}

TEST_F(TrimClipRangeTool, RippleTrimsMoveTheLaterClips) {
    auto head = args(10, 0.4, 0);
    head["ripple"] = true;
    head["include_linked"] = false;
    const auto outcome = run(head);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(clip(0, 1).timeline_in, ms(5600)) << "the next clip closes up";
    auto tail = args(10, 0, -0.4);
    tail["ripple"] = true;
    tail["include_linked"] = false;
    const auto longer = run(tail);
    ASSERT_FALSE(longer.is_error) << longer.result;
    EXPECT_EQ(clip(0, 1).timeline_in, sec(6));
}

TEST_F(TrimClipRangeTool, RefusalsChangeNothing) {
    const std::string id10 = uid(10).to_string();
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"clip_id", "nope"}, {"head_delta_sec", 1}}, "Agent tool rejected: invalid clip_id: nope"},
        {args(10, 0, 0), "Agent tool rejected: nothing to trim: both deltas are zero"},
        {args(10, 0.0000005, 0), "Agent tool rejected: nothing to trim: both deltas are zero"},
        {args(77, 1, 0), "Agent tool rejected: media clip " + uid(77).to_string() + " not found on the active sequence"},
        {args(10, 2, 2 - 1.0 / 240),
         "Agent tool rejected: clip " + id10 + " would be 0.004s long after the trim (min 0.008s)"},
        {args(10, -1.5, 0),
         "Agent tool rejected: clip " + id10 + " has only 1.000s of head handle; cannot lengthen by 1.500s"},
        {args(10, 0, -3.002),
         "Agent tool rejected: clip " + id10 + " has only 3.000s of tail handle; cannot lengthen by 3.002s"},
    };
    const auto before = project().sequences[0];
    for (const Case& c : cases) {
        const auto outcome = run(c.args);
        EXPECT_TRUE(outcome.is_error) << c.args;
        EXPECT_EQ(json::parse(outcome.result)["error"], c.error) << c.args;
    }
    EXPECT_EQ(project().sequences[0], before);
    EXPECT_EQ(undo_entries(), 0u);
    const auto unreadable = run(json{{"head_delta_sec", 1}});
    EXPECT_TRUE(unreadable.is_error);
    EXPECT_TRUE(json::parse(unreadable.result)["error"].get<std::string>().starts_with(
        "invalid args for trim_clip_range: missing field `clip_id`"))
        << unreadable.result;
    // Not finite: only a direct call can say it.
    TrimClipRangeArgs endless{uid(10).to_string(), std::nan(""), 0, false, true};
    const auto refused = runtime::block_on(trim_clip_range(app_, state_, endless));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Agent tool rejected: head_delta_sec/tail_delta_sec must be finite");
}

TEST_F(TrimClipRangeTool, EdgesOfTheChecks) {
    // Exactly the shortest clip passes (one frame of a 120 fps sequence);
    // the tail may end within 1 ms past the media's last frame.
    edit([](types::ProjectState& p) { p.sequences[0].fps = 120; });
    auto shortest = args(11, 1 - 1.0 / 120, 1);
    shortest["include_linked"] = false;
    const auto kept = run(shortest);
    EXPECT_FALSE(kept.is_error) << kept.result;
    auto past_end = args(20, 0, -3.0005);
    past_end["include_linked"] = false;
    const auto grown = run(past_end);
    ASSERT_FALSE(grown.is_error) << grown.result;
    EXPECT_NEAR(clip(1, 0).source_out.to_seconds(), 8.0, 0.001) << "the editor keeps it on the frame grid";
    // The array form reads in table order.
    const auto array = run(json::array({uid(10).to_string(), 0.25, 0, false, false}));
    ASSERT_FALSE(array.is_error) << array.result;
    EXPECT_EQ(json::parse(array.result)["clip_ids"], json::array({uid(10).to_string()}));
}

TEST_F(TrimClipRangeTool, APartnerRefusedAfterTheTargetTrimmedChangesNothing) {
    // Sound 21 ends where sound 20 starts: the picture may grow its head,
    // the partner may not, and the picture's trim is taken back.
    edit([](types::ProjectState& p) {
        p.sequences[0].tracks[1].clips.push_back(state::editor::clip_fixture::media(21, 2, ms(1500), sec(2)));
    });
    const auto before = project().sequences[0].tracks;
    const auto outcome = run(args(10, -0.5, 0));
    ASSERT_TRUE(outcome.is_error) << outcome.result;
    EXPECT_EQ(project().sequences[0].tracks, before) << outcome.result;
}

TEST_F(TrimClipRangeTool, StartsBeforeZeroLockedLanesAndOneSidedLinksAreRefusedOrSkipped) {
    using state::editor::clip_fixture::media;
    using state::editor::clip_fixture::track;
    // V2: 30 at 0.5..2 s with 3 s of head handle; 31 names 20, which names
    // 10 back, and 32 names itself.
    auto one_sided = media(31, 3, sec(3), sec(4), sec(1));
    one_sided.linked_clip_id = uid(20);
    one_sided.is_linked = true;
    auto itself = media(32, 3, sec(5), sec(6), sec(1));
    itself.linked_clip_id = uid(32);
    itself.is_linked = true;
    edit([&](types::ProjectState& p) {
        p.sequences[0].tracks.push_back(track(3, types::TrackType::Video, {media(30, 3, ms(500), sec(2), sec(3)), one_sided, itself}));
    });
    const std::string id30 = uid(30).to_string();
    const auto before = project().sequences[0];
    const auto early = run(args(30, -1, 0));
    ASSERT_TRUE(early.is_error);
    EXPECT_EQ(json::parse(early.result)["error"],
              "Agent tool rejected: clip " + id30 + " starts at 0.500s; cannot lengthen its start by 1.000s");
    edit([](types::ProjectState& p) { p.sequences[0].tracks[2].is_locked = true; });
    const auto locked = run(args(30, 0.25, 0));
    ASSERT_TRUE(locked.is_error);
    EXPECT_EQ(json::parse(locked.result)["error"],
              "Agent tool rejected: clip " + id30 + " is on a locked track; unlock it first");
    edit([](types::ProjectState& p) { p.sequences[0].tracks[2].is_locked = false; });
    auto locked_before = project().sequences[0];
    EXPECT_EQ(locked_before.tracks[2].clips, before.tracks[2].clips);
    EXPECT_EQ(undo_entries(), 0u);

    const auto stale = run(args(31, 0.25, 0));
    ASSERT_FALSE(stale.is_error) << stale.result;
    EXPECT_EQ(json::parse(stale.result)["clip_ids"], json::array({uid(31).to_string()}));
    EXPECT_EQ(clip(1, 0).timeline_in, sec(2)) << "20 belongs to 10, not to 31";
    const auto self = run(args(32, 0.25, 0));
    ASSERT_FALSE(self.is_error) << self.result;
    EXPECT_EQ(json::parse(self.result)["commands"], 1) << "a clip is not its own partner";
}

TEST_F(TrimClipRangeTool, AChangeBeforeTheEditIsCheckedAgain) {
    const std::string id10 = uid(10).to_string();
    const std::string id20 = uid(20).to_string();
    const auto picture = [](types::ProjectState& p) { return p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>(); };
    struct Case {
        const char* name;
        std::function<void(types::ProjectState&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"the sound's lane locked", [](types::ProjectState& p) { p.sequences[0].tracks[1].is_locked = true; },
         "clip " + id20 + " is on a locked track; unlock it first"},
        {"the sound re-linked elsewhere",
         [](types::ProjectState& p) {
             p.sequences[0].tracks[1].clips[0].get_if<types::clip::Clip>()->linked_clip_id = uid(12);
         },
         "clip " + id20 + " was unlinked from " + id10 + " during trim"},
        {"the picture slipped to its first frame",
         [&](types::ProjectState& p) {
             picture(p)->source_in = sec(0);
             picture(p)->source_out = sec(4);
         },
         "clip " + id10 + " has only 0.000s of head handle; cannot lengthen by 1.000s"},
    };
    const types::Sequence initial = project().sequences[0];
    for (const Case& c : cases) {
        edit([&](types::ProjectState& p) { p.sequences = {initial}; });
        std::optional<std::vector<types::Track>> changed;
        const auto outcome = run_overtaken(args(10, -1, 0), [&](types::ProjectState& p) {
            c.change(p);
            changed = p.sequences[0].tracks;
        });
        ASSERT_TRUE(outcome.is_error) << c.name << ": " << outcome.result;
        // A refusal after the picture's edge landed also says how it was
        // taken back; the reason is what counts here.
        const std::string error = json::parse(outcome.result)["error"];
        EXPECT_TRUE(error.starts_with("Agent tool rejected: ")) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        ASSERT_TRUE(changed);
        EXPECT_EQ(project().sequences[0].tracks, *changed) << c.name;
    }
    EXPECT_EQ(undo_entries(), 0u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::ops_contract
