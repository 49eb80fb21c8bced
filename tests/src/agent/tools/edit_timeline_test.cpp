// The agent's edit command batches: reading one command (its name, the undo
// stack's own steps, the closest names, timecodes in its fields), the dry
// run on a scratch sequence and the count of what a batch removes.

#include "agent/tools/edit_timeline.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>

#include <nlohmann/json.hpp>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/execute.hpp"
#include "edit/edit_command.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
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

// V1 (id 1) holds media clips 10 (0-4 s) and 12 (6-9 s); A1 (id 2) is empty.
types::Sequence two_clip_sequence() {
    namespace fx = state::editor::clip_fixture;
    return fx::sequence({fx::track(1, types::TrackType::Video,
                                   {fx::media(10, 1, fx::sec(0), fx::sec(4)), fx::media(12, 1, fx::sec(6), fx::sec(9))}),
                         fx::track(2, types::TrackType::Audio)},
                        25);
}

json move_to(int clip, const char* at) {
    return {{"type", "MoveClip"}, {"clip_id", id(clip)}, {"target_track_id", id(1)}, {"target_timeline_in", at}};
}

class EditTimelineTool : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            *project = project_with_media(25);
            project->sequences.push_back(two_clip_sequence());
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
    std::vector<std::string> undo_labels() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await state_->project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& entry : stack->entries()) labels.push_back(entry.label);
            co_return labels;
        }());
    }
    std::size_t undo_entries() { return undo_labels().size(); }
    std::string revision() { return runtime::block_on(change_verify::current_revision(*state_)); }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(EditTimelineTool, BatchIsOneUndoStepNamedByItsLabel) {
    const ToolOutcome moved = run({{"commands",
                                    {move_to(10, "00:00:00:05"),
                                     {{"type", "TrimClipEnd"}, {"clip_id", id(10)}, {"new_timeline_out", "00:00:05:00"},
                                      {"new_source_out", "00:00:04:20"}}}},
                                   {"label", "tighten"}});
    ASSERT_FALSE(moved.is_error) << moved.result;
    EXPECT_EQ(json::parse(moved.result),
              (json{{"applied", 2}, {"ok", true}, {"results", {{{"type", "MoveClip"}}, {{"type", "TrimClipEnd"}}}}}));
    EXPECT_EQ(active().tracks[0].clips.at(0).timeline_out(), Time::from_rational(5, 1));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"AI Edit: tighten"}));

    // No label, a null label and an empty one.
    ASSERT_FALSE(run({{"commands", {move_to(10, "00:00:00:00")}}}).is_error);
    ASSERT_FALSE(run({{"commands", {move_to(10, "00:00:00:01")}}, {"label", nullptr}}).is_error);
    ASSERT_FALSE(run({{"commands", {move_to(10, "00:00:00:02")}}, {"label", ""}, {"unknown", 1}}).is_error);
    // The array form: commands, then the label.
    ASSERT_FALSE(run(json::array({json::array({move_to(10, "00:00:00:03")}), "arr"})).is_error);
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"AI Edit: tighten", "AI Edit: timeline", "AI Edit: timeline",
                                                       "AI Edit: ", "AI Edit: arr"}));
}

TEST_F(EditTimelineTool, BatchSizeBoundsAndUnreadableArguments) {
    struct Case {
        std::size_t commands;
        bool accepted;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{200, true}, Case{201, false}}) {
        json commands = json::array();
        for (std::size_t i = 0; i < c.commands; ++i) commands.push_back(move_to(10, i % 2 ? "00:00:00:01" : "00:00:00:00"));
        const std::size_t entries = undo_entries();
        const ToolOutcome outcome = run({{"commands", commands}});
        EXPECT_EQ(outcome.is_error, !c.accepted) << c.commands << ": " << outcome.result;
        if (c.accepted) {
            EXPECT_EQ(json::parse(outcome.result).at("applied"), c.commands);
            EXPECT_EQ(undo_entries(), entries + 1) << c.commands;
        } else {
            EXPECT_NE(outcome.result.find("send 1 to 200 commands"), std::string::npos) << outcome.result;
            EXPECT_EQ(undo_entries(), entries) << c.commands;
        }
    }
    for (const char* text : {R"({"batch":[]})", R"({"commands":[],"commands":[]})", R"({"commands":[]} x)", "[]"}) {
        const ToolOutcome invalid = runtime::block_on(execute_tool("edit_timeline", text, app_, state_, false));
        EXPECT_TRUE(invalid.is_error) << text;
        EXPECT_NE(invalid.result.find("invalid args for edit_timeline: "), std::string::npos) << invalid.result;
    }
}

TEST_F(EditTimelineTool, DryRunFailureNamesIndexAndTypeAndChangesNothing) {
    const types::Sequence before = active();
    const std::string revision_before = revision();
    const ToolOutcome refused = run({{"commands",
                                      {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:06"),
                                       {{"type", "SlipClip"}, {"clip_id", id(77)}, {"delta", "00:00:00:01"}},
                                       move_to(10, "00:00:00:07"), move_to(10, "00:00:00:08")}}});
    ASSERT_TRUE(refused.is_error);
    EXPECT_NE(refused.result.find("commands[2] (SlipClip): "), std::string::npos) << refused.result;
    EXPECT_NE(refused.result.find("; nothing was applied"), std::string::npos) << refused.result;
    const ToolOutcome unknown = run({{"commands", {move_to(10, "00:00:00:05"), {{"type", "moveClip"}}}}});
    EXPECT_NE(unknown.result.find("commands[1]: no edit is called \\\"moveClip\\\" (closest: MoveClip"),
              std::string::npos)
        << unknown.result;
    EXPECT_EQ(active(), before);
    EXPECT_EQ(revision(), revision_before);
    EXPECT_EQ(undo_entries(), 0U);
    EXPECT_EQ(runtime::block_on([&]() -> runtime::Task<std::size_t> {
                  auto stack = co_await state_->project.undo.lock();
                  co_return stack->group_depth();
              }()),
              0U);
}

TEST_F(EditTimelineTool, AddClipAnswersItsNewClipId) {
    const ToolOutcome added = run({{"commands",
                                    {{{"type", "AddClip"}, {"track_id", id(1)}, {"media_ref", id(900)},
                                      {"timeline_in", "00:00:10:00"}, {"source_in", "00:00:00:00"},
                                      {"source_out", "00:00:01:00"}, {"insert_mode", "Overwrite"}},
                                     move_to(10, "00:00:00:01")}}});
    ASSERT_FALSE(added.is_error) << added.result;
    const json results = json::parse(added.result).at("results");
    ASSERT_EQ(results.size(), 2U);
    const std::string new_id = results[0].at("new_clip_id").get<std::string>();
    EXPECT_EQ(results[1], (json{{"type", "MoveClip"}}));
    const types::Sequence after = active();
    const auto& clips = after.tracks[0].clips;
    EXPECT_TRUE(std::any_of(clips.begin(), clips.end(), [&](const auto& c) { return c.id().to_string() == new_id; }));
}

TEST_F(EditTimelineTool, ABatchInsideAnOpenGroupLeavesOnlyThatGroupsBookend) {
    // An agent turn holds a group open while the batch runs.
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await state_->project.undo.lock();
        stack->begin_sequence_group("Agent turn", std::nullopt);
    }());
    const ToolOutcome moved = run({{"commands", {move_to(10, "00:00:00:05")}}});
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
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Agent turn"}));
}

TEST_F(EditTimelineTool, RemovalsOnlyWhenAccepted) {
    const json removal = {{"commands", {move_to(10, "00:00:00:05"),
                                        {{"type", "RemoveClips"}, {"clip_ids", {id(10)}}, {"ripple", false}}}}};
    const std::string revision_before = revision();
    const ToolOutcome live = run(removal);
    EXPECT_TRUE(live.is_error);
    EXPECT_NE(live.result.find("this batch removes 1 object(s) from the timeline; stage the same call with "
                               "propose_changes (op \\\"edit_timeline\\\")"),
              std::string::npos)
        << live.result;
    EXPECT_EQ(active().tracks[0].clips.size(), 2U);
    EXPECT_EQ(undo_entries(), 0U);
    EXPECT_EQ(revision(), revision_before);
    const ToolOutcome accepted = run(removal, true);
    ASSERT_FALSE(accepted.is_error) << accepted.result;
    EXPECT_EQ(json::parse(accepted.result).at("applied"), 2);
    EXPECT_EQ(active().tracks[0].clips.size(), 1U);
}

TEST_F(EditTimelineTool, RemoveThenReaddUnderTheSameIdNeedsApproval) {
    const json replace = {
        {"commands", {{{"type", "RemoveClips"}, {"clip_ids", {id(10)}}, {"ripple", false}}, readd_clip_ten()}}};
    const types::Sequence before = active();
    const ToolOutcome live = run(replace);
    EXPECT_TRUE(live.is_error);
    EXPECT_NE(live.result.find("this batch removes 1 object(s)"), std::string::npos) << live.result;
    EXPECT_EQ(active(), before);
    EXPECT_EQ(undo_entries(), 0U);
    const ToolOutcome accepted = run(replace, true);
    ASSERT_FALSE(accepted.is_error) << accepted.result;
}

// The page's own edit of the same sequence, committed as its own step.
runtime::Task<void> page_removes_clip(std::shared_ptr<state::app::AppState> state, utils::Uuid clip) {
    auto begun = co_await sequence::SequenceEdit::begin(state, std::nullopt);
    EXPECT_TRUE(begun.has_value());
    if (!begun) co_return;
    edit::EditCommand command = edit::RemoveClips{.clip_ids = {clip}, .ripple = false};
    auto applied = begun->apply(command);
    EXPECT_TRUE(applied.has_value());
    if (!applied) co_return;
    begun->record_history(std::move(command), std::move(applied->inverse_commands),
                          std::move(applied->restore_action));
    co_await std::move(*begun).commit(false);
}

ToolCall batch_call(std::shared_ptr<state::app::AppState> state, json args) {
    ToolCall call;
    call.name = "edit_timeline";
    call.args = args.dump();
    call.state = std::move(state);
    return call;
}

TEST_F(EditTimelineTool, AFailedCommandKeepsAPageEditThatLandedMeanwhile) {
    // Commands 1 and 2 apply, the page removes clip 12, command 3 applies,
    // and command 4 (moving clip 12) fails: only the batch's steps go back.
    const json batch = {{"commands",
                         {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:10"), move_to(10, "00:00:00:15"),
                          move_to(12, "00:00:12:00")}}};
    const BetweenCommands page = [&](std::size_t index) -> runtime::Task<void> {
        if (index == 2) co_await page_removes_clip(state_, uid(12));
    };
    const ToolOutcome failed = runtime::block_on(execute_with(batch_call(state_, batch), page));
    ASSERT_TRUE(failed.is_error);
    EXPECT_NE(failed.result.find("commands[3] (MoveClip): "), std::string::npos) << failed.result;
    EXPECT_NE(failed.result.find("rolled back only"), std::string::npos) << failed.result;
    const types::Sequence after = active();
    ASSERT_EQ(after.tracks[0].clips.size(), 1U);
    EXPECT_EQ(after.tracks[0].clips[0].id(), uid(10));
    EXPECT_EQ(after.tracks[0].clips[0].timeline_in(), Time::from_rational(0, 1));
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await state_->project.undo.lock();
        EXPECT_EQ(stack->group_depth(), 0U);
    }());
}

TEST_F(EditTimelineTool, APageEditQueuedOnTheLockDuringACommandSurvivesTheRollback) {
    // The page's removal of clip 12 queues on the history lock while command
    // 0 holds it, and gets it the moment command 0 commits. Command 2 (moving
    // clip 12) then fails: the page's removal is not the batch's to undo.
    const json batch = {{"commands",
                         {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:10"), move_to(12, "00:00:12:00")}}};
    auto page_done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<state::app::AppState> state = state_;
    const InsideCommand inside = [state, page_done](std::size_t index) {
        if (index != 0) return;
        runtime::spawn([](std::shared_ptr<state::app::AppState> s,
                          std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
            co_await page_removes_clip(s, uid(12));
            done->store(true);
        }(state, page_done));
    };
    const BetweenCommands wait_for_page = [page_done](std::size_t index) -> runtime::Task<void> {
        if (index != 1) co_return;
        for (int i = 0; i < 3000 && !page_done->load(); ++i) co_await runtime::sleep_for(std::chrono::milliseconds(10));
    };
    const ToolOutcome failed = runtime::block_on(execute_with(batch_call(state_, batch), wait_for_page, inside));
    ASSERT_TRUE(page_done->load());
    ASSERT_TRUE(failed.is_error);
    EXPECT_NE(failed.result.find("commands[2] (MoveClip): "), std::string::npos) << failed.result;
    EXPECT_NE(failed.result.find("rolled back only"), std::string::npos) << failed.result;
    const types::Sequence after = active();
    ASSERT_EQ(after.tracks[0].clips.size(), 1U);
    EXPECT_EQ(after.tracks[0].clips[0].id(), uid(10));
    EXPECT_EQ(after.tracks[0].clips[0].timeline_in(), Time::from_rational(0, 1));
}

TEST_F(EditTimelineTool, SwitchingTheActiveSequenceMidBatchDoesNotRedirectIt) {
    types::Sequence other = two_clip_sequence();
    other.id = uid(777);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await state_->project.project.write();
        project->sequences.push_back(other);
    }());
    std::shared_ptr<state::app::AppState> state = state_;
    const BetweenCommands switch_active = [state](std::size_t index) -> runtime::Task<void> {
        if (index != 1) co_return;
        auto project = co_await state->project.project.write();
        project->active_sequence_id = uid(777);
    };
    const json batch = {{"commands", {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:10")}}};
    const ToolOutcome done = runtime::block_on(execute_with(batch_call(state_, batch), switch_active));
    ASSERT_FALSE(done.is_error) << done.result;
    EXPECT_EQ(active().tracks[0].clips[0].timeline_in(), Time::from_rational(10, 25));
    const types::Sequence untouched = runtime::block_on([&]() -> runtime::Task<types::Sequence> {
        auto project = co_await state_->project.project.read();
        co_return project->sequences.at(1);
    }());
    EXPECT_EQ(untouched.tracks, other.tracks);
}

TEST_F(EditTimelineTool, ABatchWhoseSequenceIsDeletedMidBatchRollsBack) {
    std::shared_ptr<state::app::AppState> state = state_;
    const BetweenCommands delete_it = [state](std::size_t index) -> runtime::Task<void> {
        if (index != 1) co_return;
        auto project = co_await state->project.project.write();
        types::Sequence replacement = two_clip_sequence();
        replacement.id = uid(778);
        project->sequences.push_back(replacement);
        project->sequences.erase(project->sequences.begin());
        project->active_sequence_id = uid(778);
    };
    const json batch = {{"commands", {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:10")}}};
    const ToolOutcome failed = runtime::block_on(execute_with(batch_call(state_, batch), delete_it));
    ASSERT_TRUE(failed.is_error);
    EXPECT_NE(failed.result.find("commands[1] (MoveClip): "), std::string::npos) << failed.result;
    // The new active sequence was never edited.
    EXPECT_EQ(active().tracks, two_clip_sequence().tracks);
}

TEST_F(EditTimelineTool, AFailedCommandWithNothingBetweenRestoresTheSnapshot) {
    const types::Sequence before = active();
    const BetweenCommands none = [](std::size_t) -> runtime::Task<void> { co_return; };
    // A live RemoveClips that removes nothing passes the gate and is refused
    // at its own step; everything before it goes back whole.
    const json refused = {{"commands", {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:06"),
                                        {{"type", "RemoveClips"}, {"clip_ids", json::array()}, {"ripple", false}}}}};
    const ToolOutcome failed = runtime::block_on(execute_with(batch_call(state_, refused), none));
    ASSERT_TRUE(failed.is_error);
    EXPECT_NE(failed.result.find("commands[2] (RemoveClips): "), std::string::npos) << failed.result;
    EXPECT_NE(failed.result.find("must be staged via propose_edit, not applied live"), std::string::npos)
        << failed.result;
    EXPECT_NE(failed.result.find("; nothing was applied"), std::string::npos) << failed.result;
    EXPECT_EQ(active().tracks, before.tracks);
    EXPECT_EQ(undo_entries(), 0U);
}

TEST_F(EditTimelineTool, AWriteBetweenStepsWithNoUndoStepIsStillAnotherWritersEdit) {
    // Between commands 1 and 2 another writer renames the sequence straight
    // through the project's write lock, recording nothing in the history:
    // only the project's write count shows it. Command 2 fails; putting the
    // snapshot back would lose the rename, so only the batch's moves go back.
    std::shared_ptr<state::app::AppState> state = state_;
    std::uint64_t writes_before_rename = 0;
    const BetweenCommands rename = [state, &writes_before_rename](std::size_t index) -> runtime::Task<void> {
        if (index != 2) co_return;
        writes_before_rename = change_verify::project_writes(*state);
        auto project = co_await state->project.project.write();
        project->sequences[0].name = "Renamed elsewhere";
    };
    const json batch = {{"commands", {move_to(10, "00:00:00:05"), move_to(10, "00:00:00:10"),
                                      {{"type", "RemoveClips"}, {"clip_ids", json::array()}, {"ripple", false}}}}};
    const ToolOutcome failed = runtime::block_on(execute_with(batch_call(state_, batch), rename));
    ASSERT_TRUE(failed.is_error);
    EXPECT_GT(change_verify::project_writes(*state_), writes_before_rename);
    EXPECT_NE(failed.result.find("commands[2] (RemoveClips): "), std::string::npos) << failed.result;
    EXPECT_NE(failed.result.find("rolled back only"), std::string::npos) << failed.result;
    const types::Sequence after = active();
    EXPECT_EQ(after.name, "Renamed elsewhere");
    EXPECT_EQ(after.tracks, two_clip_sequence().tracks);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::edit_timeline
