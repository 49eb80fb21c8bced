// Accepted change lists on a project window: what a list may hold, the
// receipts and counters of both paths, the folder memory, and the rollback
// of a failed list, also when a page edit landed between its operations.
// The tools are stand-ins that edit the window the way real tools do.

#include "agent/tools/changes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/tools.hpp"
#include "commands/agent_front_ends.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "edit/edit_command.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/undo.hpp"
#include "types/caption/document.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::agent_tools::changes {
namespace {

using Json = nlohmann::json;
using state::editor::clip_fixture::uid;

// Renames a track in one undoable edit, as the page or a tool does.
runtime::Task<Result<void>> rename_track(std::shared_ptr<state::app::AppState> state, utils::Uuid track,
                                         std::string name) {
    auto beginning = sequence::SequenceEdit::begin(state, std::nullopt);
    auto edit = co_await std::move(beginning);
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    edit::EditCommand command = edit::SetTrackName{track, name};
    auto applied = edit->apply(command);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    edit->record_history(std::move(command), std::move(applied->inverse_commands), std::move(applied->restore_action));
    co_await std::move(*edit).commit(false);
    co_return Result<void>{};
}

class ChangeLists : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_front_end_commands, &sequence_undo::register_commands});
        types::Sequence sequence;
        sequence.id = uid(40);
        sequence.fps = 25;
        for (int i = 1; i <= 3; ++i) {
            types::Track track;
            track.id = uid(i);
            track.name = "V" + std::to_string(i);
            sequence.tracks.push_back(track);
        }
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }

    std::string track_name(int i) {
        const types::ProjectState now = project();
        for (const types::Track& t : now.sequences[0].tracks) {
            if (t.id == uid(i)) return t.name;
        }
        return {};
    }
    std::vector<state::UndoHistoryEntry> history() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<state::UndoHistoryEntry>> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->history();
        }());
    }
    std::size_t undo_depth() {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->group_depth();
        }());
    }
    Result<Json> apply(Json request, BetweenOperations between = {}) {
        auto read = read_request(request);
        if (!read) return std::unexpected(std::move(read.error()));
        auto applied = runtime::block_on(apply_changes(app_, state_, std::move(*read), std::move(between)));
        if (!applied) return std::unexpected(std::move(applied.error()));
        return result_json(*applied);
    }

    // The stand-in tools: `set_clip_volume` renames a track {track, name}
    // (no check of its own), `split_clip` fails, `delete_clip` changes
    // nothing (its check passes for an absent clip), `create_media_folder`
    // answers a folder id, `move_media_to_folder` and `rename_media_folder`
    // note their args and fail. Every call must come approved.
    std::vector<Json> seen_;
    std::vector<std::unique_ptr<ScopedToolRunner>> runners_ = [this] {
        std::vector<std::unique_ptr<ScopedToolRunner>> out;
        const auto add = [&out](std::string name, ToolRunner runner) {
            out.push_back(std::make_unique<ScopedToolRunner>(std::move(name), std::move(runner)));
        };
        const auto note = [this](const ToolCall& call) {
            EXPECT_TRUE(call.staged_apply) << call.name;
            seen_.push_back(Json{{"args", Json::parse(call.args)}, {"op", call.name}});
        };
        add("set_clip_volume", [this, note](ToolCall call) -> runtime::Task<ToolOutcome> {
            note(call);
            const Json args = Json::parse(call.args);
            auto renaming = rename_track(state_, *utils::Uuid::parse(args["track"].get<std::string>()),
                                         args["name"].get<std::string>());
            auto renamed = co_await std::move(renaming);
            if (!renamed) co_return ToolOutcome{renamed.error().to_string(), true};
            co_return ToolOutcome{R"({"ok":true})", false};
        });
        add("split_clip", [note](ToolCall call) -> runtime::Task<ToolOutcome> {
            note(call);
            co_return ToolOutcome{R"({"error":"no clip at 3s"})", true};
        });
        add("delete_clip", [note](ToolCall call) -> runtime::Task<ToolOutcome> {
            note(call);
            co_return ToolOutcome{R"({"ok":true})", false};
        });
        add("create_media_folder", [note](ToolCall call) -> runtime::Task<ToolOutcome> {
            note(call);
            co_return ToolOutcome{Json{{"folder_id", "f-7"}, {"name", Json::parse(call.args)["name"]}}.dump(), false};
        });
        for (const char* name : {"move_media_to_folder", "rename_media_folder", "mutate_project_sqlite"}) {
            add(name, [note, name](ToolCall call) -> runtime::Task<ToolOutcome> {
                note(call);
                if (std::string_view(name) == "mutate_project_sqlite") co_return ToolOutcome{R"({"changed":2})", false};
                co_return ToolOutcome{R"({"error":"refused"})", true};
            });
        }
        return out;
    }();
};

Json rename(int track, std::string name) {
    return Json{{"op", "set_clip_volume"}, {"args", {{"track", uid(track).to_string()}, {"name", std::move(name)}}}};
}
const Json kFails = Json{{"op", "split_clip"}, {"args", {{"at", 3}}}};

TEST_F(ChangeLists, ValidationRefusesBeforeAnythingRuns) {
    const auto many = [](std::size_t n, Json op) { return Json(std::vector<Json>(n, std::move(op))); };
    Json big_with_file = many(600, rename(1, "x"));
    big_with_file[3] = Json{{"op", "delete_project_file"}, {"args", Json::object()}};
    struct Case {
        const char* name;
        Json changes;
        std::string error;
    };
    const Case cases[] = {
        {"empty", Json::array(), "Agent tool rejected: propose_changes batch is empty"},
        {"501", many(501, rename(1, "x")), "Agent tool rejected: propose_changes batch too large: 501 ops (max 500)"},
        {"a file operation among others",
         Json{rename(1, "x"), {{"op", "delete_project_file"}}},
         "Agent tool rejected: file and SQLite operations need separate single-operation proposals; a SQLite "
         "transaction carries its changes inside mutate_project_sqlite"},
        {"a file operation in a list too long",
         big_with_file,
         "Agent tool rejected: file and SQLite operations need separate single-operation proposals; a SQLite "
         "transaction carries its changes inside mutate_project_sqlite"},
        {"a name outside the tool table", Json{rename(1, "x"), {{"op", "Split_Clip"}}},
         "Agent tool rejected: unknown operation in batch: Split_Clip"},
    };
    for (const Case& c : cases) {
        auto result = apply(Json{{"title", "T"}, {"changes", c.changes}});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(track_name(1), "V1");
    auto unread = apply(Json{{"changes", Json::array()}});
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().to_string().find("title"), std::string::npos) << unread.error().to_string();

    // 500 operations run, and the array forms read.
    auto full = apply(Json{"Many", many(500, Json{"delete_clip", {{"clip_id", uid(99).to_string()}}}), false});
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ((*full)["applied"], 500);
    EXPECT_EQ((*full)["verified"], 500);
    EXPECT_EQ(seen_.size(), 500u);
}

TEST_F(ChangeLists, ReceiptsAndCounters) {
    const Json null = nullptr;
    // Three with the second failing: everything rolls back.
    auto rolled = apply(Json{{"title", "Tidy"}, {"changes", {rename(1, "A"), kFails, rename(2, "B")}}});
    ASSERT_TRUE(rolled) << rolled.error().to_string();
    EXPECT_EQ((*rolled)["receipts"],
              (Json{{{"index", 0}, {"op", "set_clip_volume"}, {"ok", false}, {"verified", null},
                     {"detail", R"({"ok":true})"}, {"error", "rolled back"}},
                    {{"index", 1}, {"op", "split_clip"}, {"ok", false}, {"verified", null}, {"detail", ""},
                     {"error", R"({"error":"no clip at 3s"})"}},
                    {{"index", 2}, {"op", "set_clip_volume"}, {"ok", false}, {"verified", null}, {"detail", ""},
                     {"error", "skipped: an earlier operation failed"}}}));
    EXPECT_EQ((*rolled)["failed"], 1);
    EXPECT_EQ((*rolled)["applied"], 0);
    EXPECT_EQ((*rolled)["rolled_back"], true);
    EXPECT_EQ((*rolled)["ok"], false);
    EXPECT_EQ((*rolled)["undo_label"], "AI Edit: Tidy");
    EXPECT_EQ((*rolled)["project_changed"], false);
    EXPECT_EQ((*rolled)["media_changed"], true);
    EXPECT_FALSE(rolled->contains("undo_available"));
    EXPECT_EQ(track_name(1), "V1");

    // The same with partial success: the third runs, the first stays.
    auto partial = apply(Json{{"title", "Tidy"}, {"changes", {rename(1, "A"), kFails, rename(2, "B")}},
                              {"allow_partial", true}});
    ASSERT_TRUE(partial) << partial.error().to_string();
    EXPECT_EQ((*partial)["ok"], false);
    EXPECT_EQ((*partial)["rolled_back"], false);
    EXPECT_EQ((*partial)["applied"], 2);
    EXPECT_EQ((*partial)["unverified"], 2);
    EXPECT_EQ((*partial)["project_changed"], true);
    EXPECT_EQ((*partial)["receipts"][0]["detail"], "revision changed (no per-op check)");
    EXPECT_EQ((*partial)["receipts"][2]["ok"], true);
    EXPECT_EQ(track_name(1), "A");
    EXPECT_EQ(track_name(2), "B");
    ASSERT_FALSE(history().empty());
    EXPECT_EQ(history().back().label, "AI Edit: Tidy");

    // A folder made in the list is found by name in a later row; a failed
    // bin operation still counts as a media change.
    seen_.clear();
    auto bins = apply(Json{{"title", "Bins"},
                           {"changes",
                            {{{"op", "create_media_folder"}, {"args", {{"name", "Selects"}}}},
                             {{"op", "move_media_to_folder"},
                              {"args", {{"target_folder_name", "Selects"}, {"media_ids", Json::array()}}}}}},
                           {"allow_partial", true}});
    ASSERT_TRUE(bins) << bins.error().to_string();
    EXPECT_EQ(seen_.at(1)["args"]["target_folder_id"], "f-7");
    EXPECT_EQ(seen_.at(1)["args"]["target_folder_name"], "Selects");
    EXPECT_EQ((*bins)["media_changed"], true);
    // The stand-in made no folder: its check fails.
    EXPECT_EQ((*bins)["receipts"][0]["verified"], false);
    EXPECT_EQ((*bins)["receipts"][0]["detail"], "folder 'Selects' exists");

    // A change that is checked, and one that changed nothing.
    const Json checked_delete = {{"op", "delete_clip"}, {"args", {{"clip_id", uid(99).to_string()}}}};
    auto checked = apply(Json{{"title", "Check"}, {"changes", {checked_delete, {{"op", "delete_clip"}}}}});
    ASSERT_TRUE(checked) << checked.error().to_string();
    EXPECT_EQ((*checked)["ok"], true);
    EXPECT_EQ((*checked)["verified"], 1);
    EXPECT_EQ((*checked)["unverified"], 1);
    EXPECT_EQ((*checked)["receipts"][0]["detail"], "clip removed");
    EXPECT_EQ((*checked)["receipts"][1]["detail"], "revision unchanged");
    EXPECT_EQ((*checked)["media_changed"], false);

    // One SQLite transaction takes the single-operation path.
    const Json transaction = {{"op", "mutate_project_sqlite"}, {"args", {{"path", "a.db"}}}};
    auto sqlite = apply(Json{{"title", "Db"}, {"changes", {transaction}}});
    ASSERT_TRUE(sqlite) << sqlite.error().to_string();
    EXPECT_EQ((*sqlite)["undo_label"], "SQLite Transaction (no editor Undo)");
    EXPECT_EQ((*sqlite)["undo_available"], false);
    EXPECT_EQ((*sqlite)["unverified"], 1);
    EXPECT_EQ((*sqlite)["receipts"][0]["detail"], R"({"changed":2})");
    EXPECT_EQ((*sqlite)["receipts"][0]["verified"], null);
}

TEST_F(ChangeLists, ARollbackPutsBackTheRevisionTheDocumentAndTheHistory) {
    ASSERT_TRUE(runtime::block_on(rename_track(state_, uid(3), "Earlier")));
    const std::string json_before = *json::to_text(project());
    const std::string revision_before = change_verify::project_revision(project());
    const auto history_before = history();
    auto rolled = apply(Json{{"title", "T"}, {"changes", {rename(1, "A"), rename(2, "B"), kFails}}});
    ASSERT_TRUE(rolled) << rolled.error().to_string();
    EXPECT_EQ((*rolled)["rolled_back"], true);
    EXPECT_EQ((*rolled)["revision_before"], revision_before);
    EXPECT_EQ((*rolled)["revision_after"], revision_before);
    EXPECT_EQ(*json::to_text(project()), json_before);
    EXPECT_EQ(history(), history_before);
}

TEST_F(ChangeLists, AListInsideAnOpenTurnRollsBackToItsOwnMark) {
    // The agent's turn holds the group open and already renamed V3.
    runtime::block_on(tools::begin_undo_group(*state_, "Agent turn"));
    ASSERT_TRUE(runtime::block_on(rename_track(state_, uid(3), "Turn")));
    auto rolled = apply(Json{{"title", "T"}, {"changes", {rename(1, "A"), kFails}}});
    ASSERT_TRUE(rolled) << rolled.error().to_string();
    EXPECT_EQ((*rolled)["rolled_back"], true);
    EXPECT_EQ(track_name(1), "V1");
    EXPECT_EQ(track_name(3), "Turn");
    EXPECT_TRUE(history().empty()) << "the turn's group is still open";
    runtime::block_on(tools::end_undo_group(*state_));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history().front().label, "Agent turn");
    ok("undo", Json::object());
    EXPECT_EQ(track_name(3), "V3");
}

TEST_F(ChangeLists, APageEditBetweenOperationsSurvivesTheRollback) {
    // The page renames V3 after the list's second operation; the fourth fails.
    const auto page_edit = [this](std::size_t index) -> runtime::Task<void> {
        if (index != 2) co_return;
        auto renaming = rename_track(state_, uid(3), "Page");
        auto renamed = co_await std::move(renaming);
        EXPECT_TRUE(renamed);
    };
    auto rolled = apply(Json{{"title", "T"}, {"changes", {rename(1, "A"), rename(2, "B"), rename(1, "AA"), kFails}}},
                        page_edit);
    ASSERT_FALSE(rolled);
    EXPECT_NE(rolled.error().to_string().find("rolled back only this change list's own steps"), std::string::npos)
        << rolled.error().to_string();
    EXPECT_NE(rolled.error().to_string().find("1 other undo step"), std::string::npos) << rolled.error().to_string();
    EXPECT_EQ(track_name(1), "V1");
    EXPECT_EQ(track_name(2), "V2");
    EXPECT_EQ(track_name(3), "Page");
    // The page's edit is the one step left, and it still undoes.
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history().front().label, "AI Edit: T");
    ok("undo", Json::object());
    EXPECT_EQ(track_name(3), "V3");
    EXPECT_EQ(track_name(1), "V1");
}

TEST_F(ChangeLists, APageEditQueuedOnTheLockDuringAnOperationSurvivesTheRollback) {
    // An operation through the agent's timeline transaction renames V1; the
    // page's rename of V3 queues on the history lock while that transaction
    // holds it and lands the moment it commits. The third operation fails.
    ScopedToolRunner agent_rename("set_clip_opacity", [this](ToolCall call) -> runtime::Task<ToolOutcome> {
        const Json args = Json::parse(call.args);
        const utils::Uuid track = *utils::Uuid::parse(args["track"].get<std::string>());
        const std::string name = args["name"].get<std::string>();
        executor::BuildStep build = [track, name](const types::Sequence&) -> Result<edit::EditCommand> {
            return edit::EditCommand{edit::SetTrackName{track, name}};
        };
        auto applying = executor::apply_command_detailed(std::move(build), app_, state_, true);
        auto applied = co_await std::move(applying);
        if (!applied) co_return ToolOutcome{applied.error().to_string(), true};
        co_return ToolOutcome{R"({"ok":true})", false};
    });
    auto page_done = std::make_shared<std::atomic<bool>>(false);
    change_verify::StepLog watch;
    std::shared_ptr<state::app::AppState> state = state_;
    watch.noted = [state, page_done, queued = false]() mutable {
        if (queued) return;
        queued = true;
        runtime::spawn([](std::shared_ptr<state::app::AppState> s,
                          std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
            auto renaming = rename_track(s, uid(3), "Page");
            auto renamed = co_await std::move(renaming);
            EXPECT_TRUE(renamed);
            done->store(true);
        }(state, page_done));
    };
    const change_verify::StepLogScope watching(*state_, watch);
    const auto wait_for_page = [page_done](std::size_t index) -> runtime::Task<void> {
        if (index != 1) co_return;
        for (int i = 0; i < 3000 && !page_done->load(); ++i) co_await runtime::sleep_for(std::chrono::milliseconds(10));
    };
    const auto agent = [](int track, std::string name) {
        return Json{{"op", "set_clip_opacity"},
                    {"args", {{"track", uid(track).to_string()}, {"name", std::move(name)}}}};
    };
    auto rolled = apply(Json{{"title", "T"}, {"changes", {agent(1, "A"), agent(2, "B"), kFails}}}, wait_for_page);
    ASSERT_FALSE(rolled) << rolled->dump();
    ASSERT_TRUE(page_done->load()) << rolled.error().to_string();
    EXPECT_NE(rolled.error().to_string().find("rolled back only this change list's own steps"), std::string::npos)
        << rolled.error().to_string();
    EXPECT_EQ(track_name(1), "V1");
    EXPECT_EQ(track_name(2), "V2");
    EXPECT_EQ(track_name(3), "Page");
}

// What the page holds of the active sequence and its first caption document.
struct SeenVersions {
    std::uint64_t sequence = 0;
    std::uint64_t captions = 0;
};

TEST_F(ChangeLists, ARolledBackSequenceAndItsEditedCaptionsMovePastWhatThePageSaw) {
    edit([](types::ProjectState& p) {
        types::caption::CaptionDocument document = types::caption::CaptionDocument::create("Subtitles");
        document.id = uid(70);
        document.document_version = 4;
        p.sequences[0].caption_documents.push_back(std::move(document));
    });
    // The list's second operation edits the caption document as one step.
    ScopedToolRunner caption_edit("delete_clip", [this](ToolCall) -> runtime::Task<ToolOutcome> {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project(*state_);
        types::ProjectState& now = locks.project();
        const types::ProjectState before = now;
        types::caption::CaptionDocument& document = now.sequences[0].caption_documents[0];
        document.name = "Edited";
        ++document.document_version;
        ++now.sequences[0].version;
        state::UndoActions redo;
        redo.push_back(sequence::history_actions::replace_project_state(locks.history(), now));
        state::UndoActions undo;
        undo.push_back(sequence::history_actions::replace_project_state(locks.history(), before));
        locks.record_undo("caption edit", std::move(redo), std::move(undo));
        co_return ToolOutcome{R"({"ok":true})", false};
    });
    SeenVersions seen;
    const auto page_reads = [this, &seen](std::size_t index) -> runtime::Task<void> {
        if (index != 2) co_return;
        auto held = co_await state_->project.project.read();
        seen = {held->sequences[0].version, held->sequences[0].caption_documents[0].document_version};
    };
    const Json edit_captions = {{"op", "delete_clip"}};
    auto rolled = apply(Json{{"title", "T"}, {"changes", {rename(1, "A"), edit_captions, kFails}}}, page_reads);
    ASSERT_TRUE(rolled) << rolled.error().to_string();
    EXPECT_EQ((*rolled)["rolled_back"], true);
    ASSERT_EQ(seen.captions, 5u);
    const types::ProjectState now = project();
    EXPECT_EQ(track_name(1), "V1");
    EXPECT_EQ(now.sequences[0].caption_documents[0].name, "Subtitles");
    // Not back at a version the page already holds, or it would keep
    // showing the rolled-back edits as current.
    EXPECT_GT(now.sequences[0].version, seen.sequence);
    EXPECT_GT(now.sequences[0].caption_documents[0].document_version, seen.captions);
}

TEST_F(ChangeLists, ARollbackWhoseMediaBinWriteFailsStillLeavesNoEntryOfTheList) {
    // A catalogue project id without a catalogue: the bin write refuses.
    runtime::block_on([this]() -> runtime::Task<void> {
        auto id = co_await state_->project.project_id.write();
        *id = types::project_model::ProjectId::random();
    }());
    const auto history_before = history();
    auto rolled = apply(Json{{"title", "T"}, {"changes", {rename(1, "A"), rename(2, "B"), kFails}}});
    ASSERT_FALSE(rolled);
    EXPECT_NE(rolled.error().to_string().find("Media Bin catalog is unavailable"), std::string::npos)
        << rolled.error().to_string();
    EXPECT_EQ(track_name(1), "V1");
    EXPECT_EQ(track_name(2), "V2");
    // The group lost the reversed steps: no "AI Edit" entry that would
    // replay them on the restored state.
    EXPECT_EQ(history(), history_before);
    EXPECT_EQ(undo_depth(), 0u);
}

TEST_F(ChangeLists, TheCommandAnswersThroughTheDispatcher) {
    const Json answer = ok("agent_apply_changes",
                           Json{{"request", {{"title", "Go"}, {"changes", {rename(1, "Lead")}}}}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["applied"], 1);
    EXPECT_EQ(answer["receipts"][0]["detail"], "revision changed (no per-op check)");
    EXPECT_EQ(track_name(1), "Lead");
    const std::string empty =
        refused("agent_apply_changes", Json{{"request", {{"title", "Go"}, {"changes", Json::array()}}}});
    EXPECT_NE(empty.find("propose_changes batch is empty"), std::string::npos) << empty;
}

}  // namespace
}  // namespace tavik::commands::agent_tools::changes
