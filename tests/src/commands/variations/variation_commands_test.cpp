// Keeping or throwing away the variations of a request through the
// dispatcher, on a real history store checked with the git command line.

#include "commands/variations/variation_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/git_repo/store_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::variations {
namespace {

using json = nlohmann::json;

class VariationCommands : public test::GitStoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_variation_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        store_ = open();
        ASSERT_TRUE(store_);
        ASSERT_TRUE(store_->create_initial_commit_if_empty());
        runtime::block_on([](state::app::AppState& s, std::shared_ptr<state::GitRepo> repo) -> runtime::Task<void> {
            auto slot = co_await s.project.git_repo.write();
            *slot = std::move(repo);
        }(sessions_->main()->state(), store_));
        main_ = store_->main_branch();
    }

    std::string call(const std::string& command, const std::string& branch) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(command, json{{"branch", branch}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // A branch one empty commit ahead of main; its commit id.
    std::string branch_ahead(const std::string& name) {
        const std::string commit = git_line("commit-tree " + main_ + "^{tree} -p " + main_ + " -m " + name);
        EXPECT_TRUE(git("branch " + name + " " + commit));
        return commit;
    }
    std::string branches() { return git_line("for-each-ref --format='%(refname:short)' refs/heads/"); }
    std::size_t told() const {
        std::size_t count = 0;
        for (const auto& event : app_.emitted()) count += event.event == "history-updated";
        return count;
    }

    std::shared_ptr<state::GitRepo> store_;
    std::string main_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(VariationCommands, ApplyingOneVariationMovesMainToItAndRemovesItsSiblings) {
    branch_ahead("ai/agent-7f3a-1");
    const std::string kept = branch_ahead("ai/agent-7f3a-2");
    branch_ahead("ai/agent-7f3a-3");
    branch_ahead("ai/other-1");
    EXPECT_EQ(call("variations_apply", "ai/agent-7f3a-2"), "json:null");
    EXPECT_EQ(git_line("rev-parse " + main_), kept);
    EXPECT_EQ(branches(), "ai/other-1\n" + main_);
    EXPECT_EQ(told(), 1u);

    // Not a fast-forward any more: refused, nothing moved or told.
    const std::string other = git_line("rev-parse ai/other-1");
    EXPECT_TRUE(call("variations_apply", "ai/other-1").starts_with("error:"));
    EXPECT_EQ(git_line("rev-parse " + main_), kept);
    EXPECT_EQ(git_line("rev-parse ai/other-1"), other);
    EXPECT_EQ(told(), 1u);
}

TEST_F(VariationCommands, DiscardRemovesOneVariationAndNeverTheMainBranch) {
    branch_ahead("ai/agent-7f3a-1");
    branch_ahead("ai/agent-7f3a-2");
    EXPECT_EQ(call("variations_discard", "ai/agent-7f3a-1"), "json:null");
    EXPECT_EQ(branches(), "ai/agent-7f3a-2\n" + main_);
    EXPECT_EQ(told(), 1u);
    for (const std::string name : {main_, std::string("feature"), std::string("ai/-x")}) {
        const std::string refused = call("variations_discard", name);
        EXPECT_NE(refused.find("not a variation branch: " + name), std::string::npos) << refused;
    }
    EXPECT_EQ(branches(), "ai/agent-7f3a-2\n" + main_);
}

TEST_F(VariationCommands, WithoutAProjectThereIsNoHistory) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto slot = co_await s.project.git_repo.write();
        slot->reset();
    }(sessions_->main()->state()));
    EXPECT_NE(call("variations_apply", "ai/a-1").find("no project is open \xE2\x80\x94 open or create a project first"),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::variations
