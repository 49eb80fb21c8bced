// A sync commit counts only under a bearer still signed in after its
// answer: the sign-in moving to another account mid-commit, the same user
// signing in again, and an expired token, against the stand-in's accounts;
// the AI Studio workspace listing retries an expired token only within the
// same sign-in.

#include "server/project_sync_expired_bearer.hpp"

#include "commands/project/project_sync_commands.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "support/product_server/sync_document_routes.hpp"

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

class WorkspaceListing : public StableAccountCommit {
protected:
    static constexpr const char* kProject = "7a7a7a7a-0000-4000-8000-000000000001";
    static constexpr const char* kListing = "/v0/collab/projects/7a7a7a7a-0000-4000-8000-000000000001/documents";

    void SetUp() override {
        StableAccountCommit::SetUp();
        documents_ = test::StandInSyncDocuments::install(stand_in_);
        for (const char* key : {"ws-2", "ws-1"}) {
            documents_->put(kProject, "canvas-workspace", std::string(key),
                            {{"document_id", std::string("doc-") + key},
                             {"revision", 3},
                             {"schema_version", 1},
                             {"state", {{"name", key}}},
                             {"content_hash", std::string(64, 'a')}});
        }
    }
    // The first listing answers 401 and, as it arrives, runs `during`.
    void expire_first_listing(std::function<void()> during) {
        stand_in_.script("GET", "/v0/collab/projects/{}/documents", {json_reply(401, {{"detail", "expired"}})});
        stand_in_.on_request([during, fired = std::make_shared<bool>(false)](const test::HttpRequest& request) {
            if (request.path.ends_with("/documents") && !*fired) {
                *fired = true;
                during();
            }
        });
    }
    std::expected<ListedWorkspaces, ServerError> list() {
        return runtime::block_on(list_ai_workspaces(*client_, bearer_, kProject));
    }
    std::vector<std::string> listing_tokens() const {
        std::vector<std::string> out;
        for (const auto& request : requests("GET", kListing)) out.push_back(request.header("Authorization"));
        return out;
    }
    static std::vector<std::string> keys(const ListedWorkspaces& listed) {
        std::vector<std::string> out;
        for (const auto& document : listed.documents) out.push_back(document.logical_key);
        return out;
    }
    static test::HttpReply json_reply(int status, const nlohmann::json& body) { return test::json_reply(status, body); }

    std::shared_ptr<test::StandInSyncDocuments> documents_;
};

TEST_F(WorkspaceListing, ListsInTheServersOrderWithTheRunsBearer) {
    const auto listed = list();
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(keys(*listed), (std::vector<std::string>{"ws-2", "ws-1"}));
    EXPECT_EQ(listed->documents[0].document_id, "doc-ws-2");
    EXPECT_EQ(listed->documents[0].revision, 3u);
    EXPECT_EQ(listed->bearer.access_token, "tok-a");
    EXPECT_EQ(listing_tokens(), (std::vector<std::string>{"Bearer tok-a"}));
}

TEST_F(WorkspaceListing, AnExpiredTokenIsRetriedOnceUnderTheSameSignIn) {
    expire_first_listing([&] { client_->set_access_token("tok-a2"); });
    const auto listed = list();
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(keys(*listed), (std::vector<std::string>{"ws-2", "ws-1"}));
    EXPECT_EQ(listed->bearer.access_token, "tok-a2");
    EXPECT_EQ(listed->bearer.epoch, bearer_.epoch);
    EXPECT_EQ(listing_tokens(), (std::vector<std::string>{"Bearer tok-a", "Bearer tok-a2"}));
}

TEST_F(WorkspaceListing, AnExpiredTokenUnderAnotherSignInOrAccountIsNotRetried) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"signed in again", [this] { switch_to("tok-a2"); }},
        {"another account", [this] { client_->set_access_token("tok-b"); }},
        {"signed out", [this] {
             client_->set_access_token(std::nullopt);
             client_->bump_auth_epoch();
             server::identity_cache::clear();
         }},
    };
    for (const auto& [label, during] : cases) {
        SCOPED_TRACE(label);
        stand_in_.clear_requests();
        sign_in("tok-a", "acct-a");
        auto captured = runtime::block_on(client_->capture_account_bearer("en"));
        ASSERT_TRUE(captured) << captured.error().to_string();
        bearer_ = *captured;
        expire_first_listing(during);
        const auto listed = list();
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().is(ServerError::Kind::AuthSessionChanged)) << listed.error().to_string();
        EXPECT_EQ(listing_tokens().size(), 1u);
    }
}

TEST_F(WorkspaceListing, OtherRefusalsAreAnsweredAsTheyCame) {
    for (int status : {404, 429, 500}) {
        stand_in_.clear_requests();
        stand_in_.script("GET", "/v0/collab/projects/{}/documents", {json_reply(status, {{"detail", "no"}})});
        const auto listed = list();
        ASSERT_FALSE(listed) << status;
        EXPECT_TRUE(listed.error().is_status(status)) << listed.error().to_string();
        EXPECT_EQ(listing_tokens().size(), 1u);
    }
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
