// Agent turns as the page drives them: the branch each turn gets in the
// history store (read back with the git command line), the session kept
// under it, the one undo entry and the one ai-agent commit a turn leaves.

#include "agent/tools/agent_turns.hpp"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/git_repo/store_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"

namespace tavik::commands::agent_tools {
namespace {

class AgentTurns : public test::GitStoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_turn_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        store_ = open();
        ASSERT_TRUE(store_);
        main_ = store_->main_branch();
        write("project.tavik", "project\n");
        ASSERT_TRUE(store_->commit_changes("Save", state::CommitKind::UserEdit));
    }

    void attach_store() {
        runtime::block_on([](state::app::AppState& s, std::shared_ptr<state::GitRepo> repo) -> runtime::Task<void> {
            auto slot = co_await s.project.git_repo.write();
            *slot = std::move(repo);
        }(*state_, store_));
    }

    // "ok:<answer JSON>" or "error:<error JSON>".
    std::string call(const std::string& command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string begin(const std::string& session) { return call("agent_turn_begin_cmd", {{"sessionId", session}}); }
    std::string end(const std::string& summary) { return call("agent_turn_end_cmd", {{"summary", summary}}); }
    static std::string branch_of(const std::string& answer) {
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        if (!answer.starts_with("json:")) return {};
        return nlohmann::json::parse(answer.substr(5)).get<std::string>();
    }

    // One edit of the turn: a whole-project step in the open group.
    void edit_in_group() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project(s);
            state::UndoActions redo;
            redo.push_back(sequence::history_actions::replace_project_state(locks.history(), locks.project()));
            state::UndoActions undo;
            undo.push_back(sequence::history_actions::replace_project_state(locks.history(), locks.project()));
            locks.record_undo("edit", std::move(redo), std::move(undo));
        }(*state_));
    }
    struct UndoView {
        std::size_t depth = 0;
        std::optional<std::string> pending;
        std::vector<std::string> labels;
    };
    UndoView undo_view() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<UndoView> {
            auto history = co_await s.project.undo.lock();
            UndoView view;
            view.depth = history->group_depth();
            if (history->pending_group()) view.pending = history->pending_group()->label;
            for (const auto& entry : history->entries()) view.labels.push_back(entry.label);
            co_return view;
        }(*state_));
    }
    std::size_t history_updates() const {
        std::size_t count = 0;
        for (const auto& emitted : app_.emitted()) count += emitted.event == "history-updated" ? 1 : 0;
        return count;
    }
    std::vector<std::string> turn_branches() const {
        const std::string out = git_line("for-each-ref '--format=%(refname:short)' refs/heads/ai/");
        std::vector<std::string> names;
        std::size_t begin = 0;
        while (begin < out.size()) {
            const auto stop = out.find('\n', begin);
            names.push_back(out.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin));
            if (stop == std::string::npos) break;
            begin = stop + 1;
        }
        return names;
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::GitRepo> store_;
    std::string main_;
};

TEST(AgentTurnNames, BranchAndGroupLabels) {
    EXPECT_EQ(turn_branch_name("s1", "3f9a01bc-1111-4222-8333-444455556666"), "ai/agent-s1-3f9a01bc");
    EXPECT_EQ(turn_group_label("abc"), "AI Edit (session abc)");
    EXPECT_EQ(turn_group_label("0123456789"), "AI Edit (session 01234567)");
    // "é" takes bytes 7 and 8: it is not cut in half.
    EXPECT_EQ(turn_group_label("abcdefg\xC3\xA9xyz"), "AI Edit (session abcdefg)");
}

TEST_F(AgentTurns, BeginOnTheMainBranchEndsAsOneCommitAndOneUndoEntry) {
    attach_store();
    const std::string before = git_line("rev-parse HEAD");
    const std::string branch = branch_of(begin("s1"));
    EXPECT_TRUE(std::regex_match(branch, std::regex("ai/agent-s1-[0-9a-f]{8}"))) << branch;
    EXPECT_EQ(turn_branches(), std::vector<std::string>{branch});
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), branch);
    EXPECT_EQ(git_line("rev-parse " + branch), before);
    EXPECT_EQ(git_line("config --get branch." + branch + ".tavikAgentSession"), "s1");
    EXPECT_EQ(undo_view().pending, "AI Edit (session s1)");

    write("project.tavik", "project edited\n");
    edit_in_group();
    edit_in_group();
    EXPECT_EQ(end("Tightened the intro"), "json:null");

    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), branch);
    EXPECT_EQ(git_line("rev-parse " + branch + "~1"), before);
    EXPECT_EQ(git_line("rev-parse " + main_), before);
    const std::string commit = git_line("cat-file commit " + branch) + "\n";
    EXPECT_EQ(commit.substr(commit.find("\n\n") + 2), "AI Edit: Tightened the intro\n\ntavik-kind: ai-agent\n");
    const UndoView after = undo_view();
    EXPECT_EQ(after.depth, 0u);
    EXPECT_EQ(after.labels, std::vector<std::string>{"AI Edit: Tightened the intro"});
    EXPECT_EQ(history_updates(), 1u);

    // Nothing changed since: no further commit, the event still goes out.
    const std::string commits = git_line("rev-list --count " + branch);
    EXPECT_EQ(end("again"), "json:null");
    EXPECT_EQ(git_line("rev-list --count " + branch), commits);
    EXPECT_EQ(history_updates(), 2u);
}

TEST_F(AgentTurns, ATurnBranchAlreadyCheckedOutIsReused) {
    attach_store();
    ASSERT_TRUE(git("checkout -q -b ai/manual"));
    const std::string head = git_line("rev-parse HEAD");
    EXPECT_EQ(branch_of(begin("s2")), "ai/manual");
    EXPECT_EQ(turn_branches(), std::vector<std::string>{"ai/manual"});
    EXPECT_EQ(git_line("rev-parse HEAD"), head);
    EXPECT_EQ(git_line("config --get branch.ai/manual.tavikAgentSession"), "s2");

    // A second begin (a page reloaded mid-turn) records the session anew
    // but joins the open turn: one end closes it, and a further end finds
    // no turn and closes nothing.
    edit_in_group();
    EXPECT_EQ(branch_of(begin("s3")), "ai/manual");
    EXPECT_EQ(git_line("config --get branch.ai/manual.tavikAgentSession"), "s3");
    EXPECT_EQ(undo_view().depth, 1u);
    edit_in_group();
    EXPECT_EQ(end("once"), "json:null");
    EXPECT_EQ(undo_view().depth, 0u);
    EXPECT_EQ(undo_view().labels, std::vector<std::string>{"AI Edit: once"});
    EXPECT_EQ(end("again"), "json:null");
    EXPECT_EQ(undo_view().labels, std::vector<std::string>{"AI Edit: once"});
}

TEST_F(AgentTurns, AnEndClosesTheTurnsOwnLevelAndLeavesOthersOpen) {
    const auto open_level = [this](std::optional<utils::Uuid> target) {
        runtime::block_on([](state::app::AppState& s, std::optional<utils::Uuid> t) -> runtime::Task<void> {
            auto history = co_await s.project.undo.lock();
            history->begin_sequence_group("Change list", t);
        }(*state_, target));
    };
    const auto close_level = [this](std::optional<utils::Uuid> target) {
        return runtime::block_on([](state::app::AppState& s, std::optional<utils::Uuid> t) -> runtime::Task<bool> {
            auto history = co_await s.project.undo.lock();
            co_return sequence::history_actions::close_bookend(*history, t);
        }(*state_, target));
    };
    // A change list still runs on top of the turn when the turn ends.
    EXPECT_TRUE(branch_of(begin("s6")).starts_with("ai/agent-s6-"));
    open_level(std::nullopt);
    edit_in_group();
    EXPECT_EQ(end("turn"), "json:null");
    EXPECT_EQ(undo_view().depth, 1u) << "the change list's level stays open";
    EXPECT_TRUE(close_level(std::nullopt));
    EXPECT_EQ(undo_view().depth, 0u);
    EXPECT_EQ(undo_view().labels, std::vector<std::string>{"AI Edit: turn"});

    // Another group's end finds no bookend of the turn to take, whatever
    // it names: the turn's level stays open until the turn ends.
    EXPECT_TRUE(branch_of(begin("s7")).starts_with("ai/agent-s7-"));
    EXPECT_FALSE(close_level(utils::Uuid::v4()));
    EXPECT_FALSE(close_level(std::nullopt));
    EXPECT_EQ(undo_view().depth, 1u);
    EXPECT_EQ(end("second"), "json:null");
    EXPECT_EQ(undo_view().depth, 0u);
}

TEST_F(AgentTurns, AFailedCommitIsTheEndsAnswerAfterTheUndoEntryAndTheEvent) {
    attach_store();
    const std::string branch = branch_of(begin("s8"));
    write("project.tavik", "edited in the turn\n");
    edit_in_group();
    // The object store cannot be written: the commit cannot go ahead.
    const std::filesystem::path objects = dir() / ".git" / "objects";
    const std::filesystem::path aside = dir() / ".git" / "objects-aside";
    std::filesystem::rename(objects, aside);
    write(".git/objects", "");
    const std::string ended = end("blocked");
    std::filesystem::remove(objects);
    std::filesystem::rename(aside, objects);
    EXPECT_TRUE(ended.starts_with("error:")) << ended;
    EXPECT_EQ(undo_view().labels, std::vector<std::string>{"AI Edit: blocked"});
    EXPECT_EQ(undo_view().depth, 0u);
    EXPECT_EQ(history_updates(), 1u);
    EXPECT_NE(git_line("log -1 --format=%s " + branch), "AI Edit: blocked");
}

TEST_F(AgentTurns, BeginOnAThirdBranchStartsFromItsCommitWithPendingWorkCommitted) {
    attach_store();
    cli_commit("feature", "sequences/a.tavik", "feature\n", main_);
    ASSERT_TRUE(store_->branch_switch("feature"));
    write("sequences/a.tavik", "feature, unsaved to history\n");

    const std::string branch = branch_of(begin("s4"));
    ASSERT_TRUE(branch.starts_with("ai/agent-s4-")) << branch;
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), branch);
    EXPECT_EQ(git_line("rev-parse " + branch), git_line("rev-parse feature"));
    EXPECT_EQ(git_line("log -1 --format=%s feature"), "Checkpoint before branch");
    EXPECT_EQ(*read("sequences/a.tavik"), "feature, unsaved to history\n");
    EXPECT_EQ(turn_branches(), std::vector<std::string>{branch});
}

TEST_F(AgentTurns, FailuresOpenNoUndoGroup) {
    attach_store();
    ASSERT_TRUE(git("checkout -q --detach"));
    const std::string detached = begin("s5");
    EXPECT_TRUE(detached.starts_with("error:")) << detached;
    EXPECT_NE(detached.find("Versioning"), std::string::npos) << detached;
    EXPECT_EQ(undo_view().depth, 0u);
    EXPECT_TRUE(turn_branches().empty());
}

TEST_F(AgentTurns, WithoutAHistoryStoreOnlyTheUndoGroupAndTheEventHappen) {
    const std::string branch = branch_of(begin("abc"));
    EXPECT_TRUE(std::regex_match(branch, std::regex("ai/agent-abc-[0-9a-f]{8}"))) << branch;
    EXPECT_EQ(undo_view().pending, "AI Edit (session abc)");
    EXPECT_TRUE(turn_branches().empty());
    edit_in_group();
    EXPECT_EQ(end("done"), "json:null");
    EXPECT_EQ(undo_view().labels, std::vector<std::string>{"AI Edit: done"});
    EXPECT_EQ(history_updates(), 1u);
}

TEST_F(AgentTurns, AnEndWithoutABeginStillCommits) {
    attach_store();
    write("project.tavik", "changed outside a turn\n");
    EXPECT_EQ(end("loose"), "json:null");
    EXPECT_EQ(undo_view().labels, std::vector<std::string>{});
    EXPECT_EQ(git_line("log -1 --format=%s"), "AI Edit: loose");
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), main_);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
