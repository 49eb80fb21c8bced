// The agent's edit command batches: reading one command (its name, the undo
// stack's own steps, the closest names, timecodes in its fields), the dry
// run on a scratch sequence and the count of what a batch removes.

#include "agent/tools/edit_timeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "edit/edit_command.hpp"
#include "sequence/history_actions.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/undo.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::edit_timeline {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::uid;
using types::Time;

std::string id(int n) { return uid(n).to_string(); }

// V1 (id 1) holds media clip 10 (media 900) from 0 to 4 s; A1 (id 2) is empty.
types::Sequence one_clip_sequence(double fps = 25) {
    namespace fx = state::editor::clip_fixture;
    return fx::sequence({fx::track(1, types::TrackType::Video, {fx::media(10, 1, fx::sec(0), fx::sec(4))}),
                         fx::track(2, types::TrackType::Audio)},
                        fps);
}

types::ProjectState project_with_media(double media_fps) {
    types::ProjectState project;
    types::MediaItem item;
    item.id = uid(900);
    item.file_name = "a.mov";
    item.media_info.fps = media_fps;
    item.media_info.duration = 60;
    project.media_items.push_back(item);
    return project;
}

std::string refusal(json command, const edit_timecodes::Clocks& clocks = {}) {
    auto parsed = parse_command(std::move(command), clocks);
    return parsed ? std::string("parsed ") + parsed->type : parsed.error();
}

TEST(EditTimelineParse, RefusalsNameTheFault) {
    const std::string no_type = "a command names its \"type\"; edit_command_reference lists them";
    EXPECT_EQ(refusal(json{{"type", 5}}), no_type);
    EXPECT_EQ(refusal(json{{"clip_id", id(10)}}), no_type);
    EXPECT_EQ(refusal(json::array()), no_type);
    // The schema has EndGroup, yet the agent may not send it.
    EXPECT_EQ(refusal(json{{"type", "EndGroup"}}),
              "EndGroup is not an edit (the undo stack's own step); undo is the user's Cmd+Z");
    EXPECT_EQ(refusal(json{{"type", "AddClips"}}),
              "no edit is called \"AddClips\" (closest: AddClip, AddTextClip, AddNestedClip); "
              "edit_command_reference lists them");
    // Case-sensitive here; the suggestions still lead with AddClip.
    EXPECT_TRUE(refusal(json{{"type", "addclip"}}).starts_with("no edit is called \"addclip\" (closest: AddClip, "));
    EXPECT_TRUE(refusal(json{{"type", "a\"b"}}).starts_with("no edit is called \"a\\\"b\" (closest: "));
    // Read as the variant: the reader's message after the name.
    EXPECT_EQ(refusal(json{{"type", "SlipClip"}, {"clip_id", id(10)}}), "SlipClip: missing field `delta`");
    // A number where a Time goes is left for the reader to refuse.
    EXPECT_TRUE(refusal(json{{"type", "SlipClip"}, {"clip_id", id(10)}, {"delta", 3}}).starts_with("SlipClip: "));
}

TEST(EditTimelineParse, ClosestNames) {
    EXPECT_EQ(closest_edits("AddClips"), (std::vector<std::string>{"AddClip", "AddTextClip", "AddNestedClip"}));
    // No word matches anything: letter changes decide, ties by name.
    const auto splt = closest_edits("Splt");
    ASSERT_EQ(splt.size(), 3U);
    EXPECT_EQ(splt[0], "SlipClip");
    EXPECT_EQ(splt[1], "SplitClip");
    // Something always comes back, never an undo-only step.
    const auto nothing = closest_edits("Zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    EXPECT_EQ(nothing.size(), 3U);
    for (const auto& name : closest_edits("RestoreClip")) EXPECT_NE(name, "RestoreClips");

    EXPECT_EQ(words("SetClipSpeed"), (std::vector<std::string>{"set", "clip", "speed"}));
    EXPECT_EQ(words("set_clip_speed"), (std::vector<std::string>{"set_clip_speed"}));
    EXPECT_EQ(words("Add3DClip"), (std::vector<std::string>{"add3", "d", "clip"}));
    EXPECT_EQ(words("ÉtéClip"), (std::vector<std::string>{"été", "clip"}));
    EXPECT_EQ(letters_changed("kitten", "sitting"), 3U);
    EXPECT_EQ(letters_changed("", "abc"), 3U);
    EXPECT_EQ(letters_changed("été", "ete"), 2U);  // characters, not bytes
}

TEST(EditCommandTimecodes, FieldsReadAtTheirClocks) {
    edit_timecodes::Clocks clocks;
    clocks.sequence_rate = 30;
    clocks.rate_by_media[uid(900)] = 24;
    clocks.rate_by_media[uid(901)] = 25;
    clocks.media_by_clip[uid(10)] = uid(900);
    clocks.media_by_clip[uid(11)] = uid(901);
    auto read = [&](json command) -> json {
        auto parsed = parse_command(std::move(command), clocks);
        EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
        return parsed ? *edit::write_edit_command(parsed->command) : json();
    };
    // A slip counts on its media's frames; a move on the sequence's.
    EXPECT_EQ(read({{"type", "SlipClip"}, {"clip_id", id(10)}, {"delta", "00:00:00:12"}}).at("delta"),
              (json{{"den", 2}, {"num", 1}}));
    EXPECT_EQ(read({{"type", "SlipClip"}, {"clip_id", id(10)}, {"delta", "-00:00:00:06"}}).at("delta"),
              (json{{"den", 4}, {"num", -1}}));
    EXPECT_EQ(read({{"type", "MoveClip"}, {"clip_id", id(10)}, {"target_track_id", id(1)},
                    {"target_timeline_in", "00:00:00:12"}})
                  .at("target_timeline_in"),
              (json{{"den", 5}, {"num", 2}}));
    // The freeze point is seconds on the clip's media (25 fps here).
    EXPECT_DOUBLE_EQ(read({{"type", "SetFreezeFrame"}, {"clip_id", id(11)}, {"freeze_at", "00:00:02:12"}})
                         .at("freeze_at")
                         .get<double>(),
                     2.48);
    // An AddClip's source times follow its media_ref; a bare count is frames.
    const json added = read({{"type", "AddClip"}, {"track_id", id(1)}, {"media_ref", id(901)},
                             {"timeline_in", "12"}, {"source_in", "00:00:01:00"}, {"source_out", "00:00:02:05"},
                             {"insert_mode", "Overwrite"}});
    EXPECT_EQ(added.at("timeline_in"), (json{{"den", 5}, {"num", 2}}));
    EXPECT_EQ(added.at("source_in"), (json{{"den", 1}, {"num", 1}}));
    EXPECT_EQ(added.at("source_out"), (json{{"den", 5}, {"num", 11}}));
    // The object's own media_ref wins over the media of its clip.
    EXPECT_EQ(read({{"type", "ReplaceClipMedia"}, {"clip_id", id(10)}, {"media_ref", id(901)},
                    {"source_in", "00:00:00:05"}})
                  .at("source_in"),
              (json{{"den", 5}, {"num", 1}}));

    EXPECT_EQ(refusal({{"type", "SlipClip"}, {"clip_id", id(10)}, {"delta", "00:61:00:00"}}, clocks),
              "SlipClip.delta: \"00:61:00:00\" is not a timecode; write HH:MM:SS:FF");
    EXPECT_EQ(refusal({{"type", "SlipClip"}, {"clip_id", id(10)}, {"delta", " 1:2:3:x "}}, clocks),
              "SlipClip.delta: \" 1:2:3:x \" is not a timecode; write HH:MM:SS:FF");
}

TEST(EditCommandTimecodes, OneTimecodeTable) {
    struct Case {
        const char* text;
        double rate;
        Time expected;
    };
    const Case cases[] = {
        {"00:00:01:00", 25, Time::from_frames(25, 25)},
        {"-00:00:00:05", 25, Time::from_rational(-1, 5)},
        {"00:00:01:00", 29.97, Time::from_frames(30, 29.97)},
        {"12", 25, Time::from_frames(12, 25)},
        {"01:00:00:00", 24, Time::from_rational(3600, 1)},
    };
    for (const Case& c : cases) {
        edit_timecodes::Clocks clocks;
        clocks.sequence_rate = c.rate;
        auto time = edit_timecodes::one_timecode(c.text, "at", "X.at", std::nullopt, clocks);
        ASSERT_TRUE(time.has_value()) << c.text;
        EXPECT_EQ(*time, c.expected) << c.text << " at " << c.rate;
    }
    EXPECT_TRUE(edit_timecodes::ends_with_any("A.SlipClip.delta", {"SlipClip.delta"}));
    EXPECT_TRUE(edit_timecodes::ends_with_any("SlipClip.delta", {"SlipClip.delta"}));
    EXPECT_FALSE(edit_timecodes::ends_with_any("XSlipClip.delta", {"SlipClip.delta"}));
}

TEST(EditTimelineTryOn, ParseFailureStopsBeforeAnyChange) {
    const types::ProjectState project = project_with_media(25);
    types::Sequence scratch = one_clip_sequence();
    const types::Sequence before = scratch;
    std::vector<json> batch = {
        {{"type", "MoveClip"}, {"clip_id", id(10)}, {"target_track_id", id(1)}, {"target_timeline_in", "00:00:05:00"}},
        {{"type", "SlipClip"}, {"clip_id", id(10)}, {"delta", "00:00:00:01"}},
        {{"type", "Nothing"}},
    };
    auto tried = try_on(project, scratch, std::move(batch));
    ASSERT_FALSE(tried.has_value());
    EXPECT_TRUE(tried.error().as<error_kind::AgentToolRejected>() != nullptr);
    EXPECT_TRUE(tried.error().to_string().find("commands[2]: no edit is called \"Nothing\"") != std::string::npos)
        << tried.error().to_string();
    EXPECT_EQ(scratch, before);
}

TEST(EditTimelineTryOn, LaterCommandsSeeEarlierOnes) {
    const types::ProjectState project = project_with_media(25);
    const types::Sequence active = one_clip_sequence();
    types::Sequence scratch = active;
    std::vector<json> batch = {
        {{"type", "MoveClip"}, {"clip_id", id(10)}, {"target_track_id", id(1)}, {"target_timeline_in", "00:00:05:00"}},
        {{"type", "TrimClipEnd"}, {"clip_id", id(10)}, {"new_timeline_out", "00:00:08:00"},
         {"new_source_out", "00:00:03:00"}},
    };
    auto tried = try_on(project, scratch, std::move(batch));
    ASSERT_TRUE(tried.has_value()) << tried.error().to_string();
    ASSERT_EQ(tried->size(), 2U);
    EXPECT_EQ((*tried)[0].type, "MoveClip");
    const auto& clip = scratch.tracks[0].clips.at(0);
    EXPECT_EQ(clip.timeline_in(), Time::from_rational(5, 1));
    EXPECT_EQ(clip.timeline_out(), Time::from_rational(8, 1));
    EXPECT_EQ(removed_from(active, scratch), 0U);

    // An edit the editor refuses names its index and type.
    types::Sequence again = active;
    std::vector<json> refused = {
        {{"type", "RemoveClips"}, {"clip_ids", {id(77)}}, {"ripple", false}},
    };
    auto failed = try_on(project, again, std::move(refused));
    ASSERT_FALSE(failed.has_value());
    const std::string text = failed.error().to_string();
    EXPECT_TRUE(text.find("commands[0] (RemoveClips): ") != std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("; nothing was applied")) << text;
}

TEST(EditTimelineTryOn, RemovalsAreNotOffsetByAdditions) {
    const types::ProjectState project = project_with_media(25);
    const types::Sequence active = one_clip_sequence();
    types::Sequence scratch = active;
    std::vector<json> batch = {
        {{"type", "RemoveClips"}, {"clip_ids", {id(10)}}, {"ripple", false}},
        {{"type", "AddTextClip"}, {"track_id", id(1)}, {"timeline_in", "00:00:00:00"},
         {"timeline_out", "00:00:02:00"}, {"content", "hello"}},
    };
    auto tried = try_on(project, scratch, std::move(batch));
    ASSERT_TRUE(tried.has_value()) << tried.error().to_string();
    EXPECT_EQ(removed_from(active, scratch), 1U);
    EXPECT_EQ(removed_from(scratch, active), 1U);  // the text clip
    EXPECT_EQ(removed_from(active, active), 0U);
}

// The user's clip 10 removed and a new clip added under its id: the end
// states hold the same ids, yet the clip was replaced.
json readd_clip_ten() {
    return {{"type", "AddClip"},          {"clip_id", id(10)},          {"track_id", id(1)},
            {"media_ref", id(900)},       {"timeline_in", "00:00:00:00"}, {"source_in", "00:00:00:00"},
            {"source_out", "00:00:04:00"}, {"insert_mode", "Overwrite"}};
}

TEST(EditTimelineTryOn, RemovalsCountedAfterEveryStep) {
    const types::ProjectState project = project_with_media(25);
    const types::Sequence active = one_clip_sequence();
    types::Sequence scratch = active;
    RemovedObjects removed(active);
    std::vector<json> batch = {{{"type", "RemoveClips"}, {"clip_ids", {id(10)}}, {"ripple", false}},
                               readd_clip_ten()};
    auto tried = try_on(project, scratch, std::move(batch), &removed);
    ASSERT_TRUE(tried.has_value()) << tried.error().to_string();
    ASSERT_EQ(scratch.tracks[0].clips.size(), 1U);
    EXPECT_EQ(removed_from(active, scratch), 0U);
    EXPECT_EQ(removed.count(), 1U);

    // Edits that remove nothing leave the count alone.
    types::Sequence moved = active;
    RemovedObjects none(active);
    std::vector<json> move = {{{"type", "MoveClip"}, {"clip_id", id(10)}, {"target_track_id", id(1)},
                               {"target_timeline_in", "00:00:05:00"}}};
    ASSERT_TRUE(try_on(project, moved, std::move(move), &none).has_value());
    EXPECT_EQ(none.count(), 0U);
}

TEST(EditTimelineParse, LongNamesGetNoSuggestions) {
    EXPECT_EQ(closest_edits(std::string(kLongestSuggestedName, 'A')).size(), 3U);
    EXPECT_TRUE(closest_edits(std::string(kLongestSuggestedName + 1, 'A')).empty());
    // A runaway name is refused at once, without the suggestions.
    const std::string huge(4 << 20, 'x');
    EXPECT_EQ(refusal(json{{"type", huge}}), "no edit is called \"" + huge + "\"; edit_command_reference lists them");
}

class EditTimelineTool : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            *project = project_with_media(25);
            project->sequences.push_back(one_clip_sequence());
            project->active_sequence_id = project->sequences[0].id;
        }());
    }
    ToolOutcome run(json args, bool staged = false) {
        return runtime::block_on(execute_tool("edit_timeline", args.dump(), app_, state_, staged));
    }
    types::Sequence active() {
        return runtime::block_on([&]() -> runtime::Task<types::Sequence> {
            auto project = co_await state_->project.project.read();
            co_return project->sequences.at(0);
        }());
    }
    std::size_t undo_entries() {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->size();
        }());
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(EditTimelineTool, BatchIsOneUndoEntry) {
    const ToolOutcome moved = run({{"commands",
                                    {{{"type", "MoveClip"}, {"clip_id", id(10)}, {"target_track_id", id(1)},
                                      {"target_timeline_in", "00:00:05:00"}},
                                     {{"type", "TrimClipEnd"}, {"clip_id", id(10)}, {"new_timeline_out", "00:00:08:00"},
                                      {"new_source_out", "00:00:03:00"}}}}});
    ASSERT_FALSE(moved.is_error) << moved.result;
    EXPECT_EQ(json::parse(moved.result), (json{{"applied", 2}, {"ok", true}, {"removed", 0}}));
    EXPECT_EQ(active().tracks[0].clips.at(0).timeline_out(), Time::from_rational(8, 1));
    EXPECT_EQ(undo_entries(), 1U);

    // A refused batch changes nothing and leaves no entry.
    const types::Sequence before = active();
    const ToolOutcome refused = run({{"commands", {{{"type", "Nope"}}}}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_NE(refused.result.find("commands[0]: no edit is called"), std::string::npos) << refused.result;
    EXPECT_EQ(active(), before);
    EXPECT_EQ(undo_entries(), 1U);
    const ToolOutcome invalid = run({{"batch", json::array()}});
    EXPECT_TRUE(invalid.is_error);
    EXPECT_NE(invalid.result.find("invalid args for edit_timeline: "), std::string::npos) << invalid.result;
}

TEST_F(EditTimelineTool, ABatchInsideAnOpenGroupLeavesOnlyThatGroupsBookend) {
    // An agent turn holds a group open while the batch runs.
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await state_->project.undo.lock();
        stack->begin_sequence_group("Agent turn", std::nullopt);
    }());
    const ToolOutcome moved = run({{"commands",
                                    {{{"type", "MoveClip"}, {"clip_id", id(10)}, {"target_track_id", id(1)},
                                      {"target_timeline_in", "00:00:05:00"}}}}});
    ASSERT_FALSE(moved.is_error) << moved.result;
    const utils::Uuid sequence_id = active().id;
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await state_->project.undo.lock();
        EXPECT_EQ(stack->open_bookends(), (std::vector<std::optional<utils::Uuid>>{std::nullopt}));
        // A page's end of a group on this sequence has no bookend to match,
        // so it cannot close the turn's level early.
        EXPECT_FALSE(sequence::history_actions::close_bookend(*stack, sequence_id));
        EXPECT_EQ(stack->group_depth(), 1U);
        EXPECT_TRUE(sequence::history_actions::close_bookend(*stack, std::nullopt));
        EXPECT_EQ(stack->group_depth(), 0U);
    }());
    EXPECT_EQ(undo_entries(), 1U);
}

TEST_F(EditTimelineTool, RemovalsOnlyWhenAccepted) {
    const json removal = {{"commands", {{{"type", "RemoveClips"}, {"clip_ids", {id(10)}}, {"ripple", false}}}}};
    const ToolOutcome live = run(removal);
    EXPECT_TRUE(live.is_error);
    EXPECT_NE(live.result.find("must be staged via propose_edit, not applied live (the batch removes 1 object)"),
              std::string::npos)
        << live.result;
    EXPECT_EQ(active().tracks[0].clips.size(), 1U);
    EXPECT_EQ(undo_entries(), 0U);
    const ToolOutcome accepted = run(removal, true);
    ASSERT_FALSE(accepted.is_error) << accepted.result;
    EXPECT_EQ(json::parse(accepted.result).at("removed"), 1);
    EXPECT_TRUE(active().tracks[0].clips.empty());
}

TEST_F(EditTimelineTool, RemoveThenReaddUnderTheSameIdNeedsApproval) {
    const json replace = {
        {"commands", {{{"type", "RemoveClips"}, {"clip_ids", {id(10)}}, {"ripple", false}}, readd_clip_ten()}}};
    const types::Sequence before = active();
    const ToolOutcome live = run(replace);
    EXPECT_TRUE(live.is_error);
    EXPECT_NE(live.result.find("(the batch removes 1 object)"), std::string::npos) << live.result;
    EXPECT_EQ(active(), before);
    EXPECT_EQ(undo_entries(), 0U);
    const ToolOutcome accepted = run(replace, true);
    ASSERT_FALSE(accepted.is_error) << accepted.result;
    EXPECT_EQ(json::parse(accepted.result).at("removed"), 1);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::edit_timeline
