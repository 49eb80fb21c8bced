#include <gtest/gtest.h>

#include "state/git_repo.hpp"
#include "src/state/git_repo/store_fixture.hpp"

namespace tavik::state {
namespace {

class GitAgentBranchesTest : public test::GitStoreTest {
protected:
    void SetUp() override {
        store_ = open();
        ASSERT_TRUE(store_);
        main_ = store_->main_branch();
        write("project.tavik", "project\n");
        write("sequences/a.tavik", "a\n");
        ASSERT_TRUE(store_->commit_changes("Save", CommitKind::UserEdit).value());
    }

    void own(const std::string& branch, const std::string& session) {
        ASSERT_TRUE(store_->record_agent_branch_session(branch, session));
    }
    std::vector<std::string> branches() const {
        std::vector<std::string> names;
        const std::string out = git_line("for-each-ref '--format=%(refname:short)' refs/heads");
        std::size_t begin = 0;
        while (begin < out.size()) {
            const auto end = out.find('\n', begin);
            names.push_back(out.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        return names;
    }

    std::shared_ptr<GitRepo> store_;
    std::string main_;
};

TEST_F(GitAgentBranchesTest, SessionOwnershipLivesInTheRepositoryConfiguration) {
    ASSERT_TRUE(git("branch ai/turn-1"));
    own("ai/turn-1", "first");
    own("ai/turn-1", "second");
    EXPECT_EQ(git_line("config --local --get branch.ai/turn-1.tavikAgentSession"), "second");
}

TEST_F(GitAgentBranchesTest, PendingBranchIsTheSessionsUnmergedWork) {
    cli_commit("ai/work-1", "sequences/a.tavik", "agent\n", main_);
    own("ai/work-1", "work");
    cli_commit("ai/foreign-1", "sequences/a.tavik", "agent\n", main_);
    own("ai/foreign-1", "someone else");
    ASSERT_TRUE(git("branch ai/merged-1"));
    own("ai/merged-1", "merged");
    ASSERT_TRUE(sh("S=$(echo same | git commit-tree 'HEAD^{tree}' -p HEAD) && git branch ai/empty-1 $S"));
    own("ai/empty-1", "empty");
    cli_commit("ai/two-a", "sequences/a.tavik", "two a\n", main_);
    cli_commit("ai/two-b", "sequences/a.tavik", "two b\n", main_);
    own("ai/two-a", "two");
    own("ai/two-b", "two");
    ASSERT_TRUE(git("branch plain"));
    own("plain", "work");

    struct Case {
        const char* session;
        std::optional<std::string> pending;
    };
    const Case cases[] = {
        {"work", "ai/work-1"}, {"nobody", std::nullopt}, {"merged", std::nullopt},
        {"empty", std::nullopt}, {"two", std::nullopt}, {"wor", std::nullopt},
    };
    for (const auto& c : cases) {
        auto pending = store_->pending_agent_branch(c.session);
        ASSERT_TRUE(pending) << c.session << ": " << pending.error().to_string();
        EXPECT_EQ(*pending, c.pending) << c.session;
    }
    ASSERT_TRUE(git("checkout -q ai/two-b"));
    auto chosen = store_->pending_agent_branch("two");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, std::optional<std::string>("ai/two-b"));
}

TEST(SelectOwnedBranchTest, PrefersHeadThenTheOnlyCandidate) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(select_owned_branch("ai/b", Names{"ai/a", "ai/b"}), "ai/b");
    EXPECT_EQ(select_owned_branch("main", Names{"ai/a"}), "ai/a");
    EXPECT_EQ(select_owned_branch(std::nullopt, Names{"ai/a", "ai/b"}), std::nullopt);
    EXPECT_EQ(select_owned_branch("ai/a", Names{}), std::nullopt);
}

TEST_F(GitAgentBranchesTest, ApplyingAVariationFastForwardsAndDropsItsSiblings) {
    const std::string chosen = cli_commit("ai/intent1-a", "sequences/a.tavik", "variation a\n", main_);
    cli_commit("ai/intent1-b", "sequences/a.tavik", "variation b\n", main_);
    cli_commit("ai/intent2-a", "sequences/a.tavik", "other intent\n", main_);
    ASSERT_TRUE(git("checkout -q ai/intent2-a"));

    ASSERT_TRUE(variations_apply(*store_, "ai/intent1-a", std::string_view("intent1")));
    EXPECT_EQ(git_line("rev-parse " + main_), chosen);
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), main_);
    EXPECT_EQ(read("sequences/a.tavik"), "variation a\n");
    EXPECT_EQ(branches(), (std::vector<std::string>{"ai/intent2-a", main_}));
}

TEST_F(GitAgentBranchesTest, ADivergedVariationChangesNothing) {
    cli_commit("ai/intent1-a", "sequences/a.tavik", "variation a\n", main_);
    cli_commit("ai/intent1-b", "sequences/a.tavik", "variation b\n", main_);
    write("sequences/a.tavik", "main moved\n");
    ASSERT_TRUE(store_->commit_changes("Save", CommitKind::UserEdit).value());
    const std::string tip = git_line("rev-parse " + main_);

    auto applied = variations_apply(*store_, "ai/intent1-a", std::string_view("intent1"));
    ASSERT_FALSE(applied);
    EXPECT_EQ(git_line("rev-parse " + main_), tip);
    EXPECT_EQ(branches(), (std::vector<std::string>{"ai/intent1-a", "ai/intent1-b", main_}));
}

TEST_F(GitAgentBranchesTest, DiscardingLeavesTheBranchFirstWhenItIsCheckedOut) {
    cli_commit("ai/intent1-a", "sequences/a.tavik", "variation a\n", main_);
    cli_commit("ai/intent1-b", "sequences/a.tavik", "variation b\n", main_);
    ASSERT_TRUE(variations_discard(*store_, "ai/intent1-a"));
    EXPECT_EQ(branches(), (std::vector<std::string>{"ai/intent1-b", main_}));

    ASSERT_TRUE(store_->branch_switch("ai/intent1-b"));
    ASSERT_TRUE(variations_discard(*store_, "ai/intent1-b"));
    EXPECT_EQ(branches(), std::vector<std::string>{main_});
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), main_);
    EXPECT_EQ(read("sequences/a.tavik"), "a\n");
    EXPECT_FALSE(variations_discard(*store_, "ai/intent1-b"));
}

}  // namespace
}  // namespace tavik::state
