// A sync commit counts only under a bearer still signed in after its
// answer: the sign-in moving to another account mid-commit, the same user
// signing in again, and an expired token, against the stand-in's accounts.

#include "server/project_sync_expired_bearer.hpp"

#include "commands/project/project_sync_commands.hpp"
#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::project::project_sync {
namespace {

class StableAccountCommit : public tavik::commands::testing::ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_project_sync_commands);
        sign_in("tok-a", "acct-a");
        stand_in_.add_account("tok-a2", "acct-a");
        stand_in_.add_account("tok-b", "acct-b");
        auto captured = runtime::block_on(client_->capture_account_bearer("en"));
        ASSERT_TRUE(captured) << captured.error().to_string();
        bearer_ = *captured;
    }

    // A commit that records the token of every request and, on the first,
    // runs `during` (what happens to the sign-in while it is in flight) and
    // answers `first`.
    CommitOutcome run(std::function<void()> during,
                      std::expected<ProjectDocumentCommitResult, ServerError> first = ProjectDocumentCommitResult{4, true}) {
        CommitWithBearer commit = [&, during, first](const AccountBearer& used)
            -> runtime::Task<std::expected<ProjectDocumentCommitResult, ServerError>> {
            tokens_.push_back(used.access_token);
            if (tokens_.size() == 1) {
                during();
                co_return first;
            }
            co_return ProjectDocumentCommitResult{5, true};
        };
        return runtime::block_on(commit_with_stable_account(*client_, bearer_, std::move(commit)));
    }
    void switch_to(const std::string& token) {
        client_->set_access_token(token);
        client_->bump_auth_epoch();
    }

    AccountBearer bearer_;
    std::vector<std::string> tokens_;
};

TEST_F(StableAccountCommit, AnUndisturbedCommitIsSentOnce) {
    const auto outcome = run([] {});
    ASSERT_TRUE(std::holds_alternative<commit_outcome::Committed>(outcome));
    EXPECT_EQ(std::get<commit_outcome::Committed>(outcome).result.revision, 4u);
    EXPECT_EQ(tokens_, (std::vector<std::string>{"tok-a"}));
}

TEST_F(StableAccountCommit, TheSameUserSigningInAgainRepeatsTheCommitOnceUnderAFreshBearer) {
    const auto outcome = run([&] { switch_to("tok-a2"); });
    ASSERT_TRUE(std::holds_alternative<commit_outcome::Committed>(outcome));
    EXPECT_EQ(std::get<commit_outcome::Committed>(outcome).result.revision, 5u);
    EXPECT_EQ(tokens_, (std::vector<std::string>{"tok-a", "tok-a2"}));
}

TEST_F(StableAccountCommit, AnotherAccountSigningInMidCommitLeavesItUnrecorded) {
    const auto outcome = run([&] { switch_to("tok-b"); });
    EXPECT_TRUE(std::holds_alternative<commit_outcome::AccountChanged>(outcome));
    EXPECT_EQ(tokens_, (std::vector<std::string>{"tok-a"}));
}

TEST_F(StableAccountCommit, SigningOutMidCommitLeavesItUnrecorded) {
    const auto outcome = run([&] {
        client_->set_access_token(std::nullopt);
        client_->bump_auth_epoch();
        server::identity_cache::clear();
    });
    EXPECT_TRUE(std::holds_alternative<commit_outcome::AccountChanged>(outcome));
    EXPECT_EQ(tokens_.size(), 1u);
}

TEST_F(StableAccountCommit, AnExpiredTokenIsRetriedOnlyForTheSameAccount) {
    auto outcome = run([&] { client_->set_access_token("tok-a2"); }, std::unexpected(ServerError::not_authenticated()));
    ASSERT_TRUE(std::holds_alternative<commit_outcome::Committed>(outcome));
    EXPECT_EQ(tokens_, (std::vector<std::string>{"tok-a", "tok-a2"}));

    tokens_.clear();
    auto captured = runtime::block_on(client_->capture_account_bearer("en"));
    ASSERT_TRUE(captured);
    bearer_ = *captured;
    outcome = run([&] { client_->set_access_token("tok-b"); }, std::unexpected(ServerError::not_authenticated()));
    EXPECT_TRUE(std::holds_alternative<commit_outcome::AccountChanged>(outcome));
    EXPECT_EQ(tokens_, (std::vector<std::string>{"tok-a2"}));
}

TEST_F(StableAccountCommit, OtherServerErrorsAreTheOutcome) {
    const auto outcome = run([] {}, std::unexpected(ServerError::bad_status(409, "stale")));
    ASSERT_TRUE(std::holds_alternative<ServerError>(outcome));
    EXPECT_EQ(std::get<ServerError>(outcome).status, 409);
    EXPECT_EQ(tokens_.size(), 1u);
}

TEST_F(StableAccountCommit, ABearerOfAnotherSignInEpochIsNotCurrent) {
    EXPECT_TRUE(runtime::block_on(require_current_account_bearer(*client_, bearer_)));
    client_->bump_auth_epoch();
    const auto checked = runtime::block_on(require_current_account_bearer(*client_, bearer_));
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().is(ServerError::Kind::AuthSessionChanged));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
