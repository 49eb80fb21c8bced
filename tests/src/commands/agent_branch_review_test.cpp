// The page's commands around the agent's branches and tools: diffs and
// files of an "ai/" branch checked against the git command line, the
// session's pending branch, shell command review and the read-only tool gate.

#include "commands/agent_branch_review.hpp"

#include <sstream>

#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/git_repo/store_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools {
namespace {

using json = nlohmann::json;

class AgentBranchReview : public test::GitStoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_branch_review_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        store_ = open();
        ASSERT_TRUE(store_);
        main_ = store_->main_branch();
        write("project.tavik", "project\n");
        write("sequences/a.tavik", "one\ntwo\nthree\n");
        ASSERT_TRUE(store_->commit_changes("Save", state::CommitKind::UserEdit).value());
    }
    void attach_store() {
        runtime::block_on([](state::app::AppState& s, std::shared_ptr<state::GitRepo> repo) -> runtime::Task<void> {
            auto slot = co_await s.project.git_repo.write();
            *slot = std::move(repo);
        }(sessions_->main()->state(), store_));
    }
    std::string call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(body), "main", &app_,
                                                               recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // `git diff --numstat --no-renames main branch` as the page's records.
    json numstat(const std::string& branch) const {
        std::istringstream lines(git_line("diff --numstat --no-renames " + main_ + " " + branch));
        json files = json::array();
        for (std::string line; std::getline(lines, line);) {
            std::istringstream cells(line);
            std::string added, deleted, path;
            std::getline(cells, added, '\t');
            std::getline(cells, deleted, '\t');
            std::getline(cells, path);
            files.push_back({{"path", path},
                             {"additions", added == "-" ? 0 : std::stoull(added)},
                             {"deletions", deleted == "-" ? 0 : std::stoull(deleted)}});
        }
        return files;
    }
    static json answer_json(const std::string& answer) {
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json();
    }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    std::shared_ptr<state::GitRepo> store_;
    std::string main_;
};

const std::string kNoProject =
    "error:" + json{{"code", "Versioning"}, {"details", "no project is open — open or create a project first"}}.dump();

TEST_F(AgentBranchReview, WithoutAProjectDiffAndFileFailButNothingIsPending) {
    EXPECT_EQ(call("agent_branch_diff", {{"branchName", "ai/x"}}), kNoProject);
    EXPECT_EQ(call("agent_branch_file", {{"branchName", "ai/x"}, {"path", "project.tavik"}}), kNoProject);
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "s"}}), "json:null");
}

TEST_F(AgentBranchReview, DiffMatchesGitNumstatWithRenamesAsDeleteAndAdd) {
    attach_store();
    cli_commit(main_, "docs/old.txt", "moved\nlines\n");
    cli_commit("ai/x", "sequences/a.tavik", "one\n2\nthree\nfour\n", main_);
    ASSERT_TRUE(git("checkout -q ai/x && mkdir -p media && git mv docs/old.txt media/new.txt && git commit -q -m mv && "
                    "printf '\\000\\001' > clip.bin && git add clip.bin && git commit -q -m bin && git checkout -q " +
                    main_));
    const json expected = numstat("ai/x");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(answer_json(call("agent_branch_diff", {{"branchName", "ai/x"}})), expected);

    ASSERT_TRUE(git("branch ai/same"));
    EXPECT_EQ(answer_json(call("agent_branch_diff", {{"branchName", "ai/same"}})), json::array());

    EXPECT_EQ(call("agent_branch_file", {{"branchName", "ai/x"}, {"path", "sequences/a.tavik"}}),
              "json:" + json("one\n2\nthree\nfour\n").dump());
    EXPECT_TRUE(call("agent_branch_file", {{"branchName", "ai/x"}, {"path", "missing.txt"}})
                    .starts_with("error:{\"code\":\"Versioning\""));
    EXPECT_TRUE(call("agent_branch_diff", {{"branchName", "ai/unknown"}}).starts_with("error:{\"code\":\"Versioning\""));
}

TEST_F(AgentBranchReview, PendingBranchIsTheCheckedOutOrTheOnlyUnmergedOne) {
    attach_store();
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "s"}}), "json:null");
    cli_commit("ai/a", "sequences/a.tavik", "a\n", main_);
    ASSERT_TRUE(store_->record_agent_branch_session("ai/a", "s"));
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "s"}}), "json:\"ai/a\"");
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "other"}}), "json:null");

    cli_commit("ai/b", "sequences/a.tavik", "b\n", main_);
    ASSERT_TRUE(store_->record_agent_branch_session("ai/b", "s"));
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "s"}}), "json:null");
    ASSERT_TRUE(git("checkout -q ai/b"));
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "s"}}), "json:\"ai/b\"");

    ASSERT_TRUE(git("checkout -q " + main_ + " && git branch ai/merged"));
    ASSERT_TRUE(store_->record_agent_branch_session("ai/merged", "m"));
    EXPECT_EQ(call("agent_pending_branch", {{"sessionId", "m"}}), "json:null");
}

TEST_F(AgentBranchReview, ShellCommandsNeedingReviewNameTheirReason) {
    EXPECT_EQ(call("agent_shell_command_review", {{"command", "rm -rf build"}}), "json:\"delete\"");
    EXPECT_EQ(call("agent_shell_command_review", {{"command", "sudo ls"}}), "json:\"privilege\"");
    EXPECT_EQ(call("agent_shell_command_review", {{"command", "ls -la"}}), "json:null");
}

TEST_F(AgentBranchReview, OnlyTheReadOnlyToolsRunFromThePage) {
    // The two listed names whose tools edit the timeline are refused as well.
    for (const char* name : {"edit_timeline", "Read_project_file", "read_project_file ", "remove_clips",
                             "stage_vfx_preview", "compare_vfx_preview"}) {
        const json refusal = {{"code", "AgentToolRejected"},
                              {"details", std::string(name) + " cannot run outside an agent session"}};
        const json body = {{"name", name}, {"arguments", json::object()}};
        EXPECT_EQ(call("agent_run_readonly_tool", body), "error:" + refusal.dump()) << name;
    }
    // A tool's own refusal is a successful command whose result is an error.
    for (const json& arguments : {json(7), json(nullptr), json{{"path", 3}}}) {
        const json body = {{"name", "read_project_file"}, {"arguments", arguments}};
        const json answer = answer_json(call("agent_run_readonly_tool", body));
        EXPECT_EQ(answer.value("isError", false), true) << answer;
        EXPECT_TRUE(json::parse(answer.value("result", "{}")).contains("error")) << answer;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools
