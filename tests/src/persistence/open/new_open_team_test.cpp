#include "persistence/open/new_open_team.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "state/local_project_catalog.hpp"
#include "types/project_model/project_record.hpp"
#include "support/file_text.hpp"
#include "support/product_server_stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kId = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kCreate = "/v0/teams/{}/projects/create";
constexpr std::string_view kBootstrap = "/v0/teams/{}/projects/{}/bootstrap";

// A reply that announces a body and drops the connection before it.
test::HttpReply dropped() {
    test::HttpReply reply;
    reply.body = R"({"project_id":"x","sync_state":"pending"})";
    reply.content_type = "application/json";
    reply.cut_after = 3;
    return reply;
}

// A complete answer that is not JSON.
test::HttpReply unreadable() {
    test::HttpReply reply;
    reply.body = "<html>gateway</html>";
    reply.content_type = "text/html";
    return reply;
}

std::size_t count(const std::vector<std::string>& requests, std::string_view prefix, std::string_view suffix) {
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
        return r.starts_with(prefix) && r.ends_with(suffix);
    }));
}

class TeamCreation : public ::testing::Test {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        server::identity_cache::clear();
        open_ = false;
        entry_.reset();
        local_failure_.reset();
        created_link_.reset();
        created_ = reopened_ = closed_ = 0;
        synced_.clear();
        auto client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        stand_in_.add_account("tok-a", "acct-a");
        client_->set_access_token(std::string("tok-a"));
        client_->bump_auth_epoch();

        local_.validate_name = [](std::string_view name) -> Result<void> {
            if (name.empty()) return std::unexpected(TavikError::edit_rejected("Project name must be one portable folder name"));
            return {};
        };
        local_.project_open = [this]() -> runtime::Task<bool> { co_return open_; };
        local_.read_project_id = [](fs::path root) -> runtime::Task<std::optional<std::string>> {
            auto meta = Json::parse(test::read_text(root / ".tavik" / "meta.json"), nullptr, false);
            if (!meta.is_object() || !meta.contains("project_id") || !meta["project_id"].is_string()) co_return std::nullopt;
            co_return meta["project_id"].get<std::string>();
        };
        local_.create_local = [this](const TeamProjectRequest& request, std::string id,
                                     ServerLink link) -> runtime::Task<Result<void>> {
            ++created_;
            created_link_ = link;
            if (local_failure_) co_return std::unexpected(*local_failure_);
            write_meta(request.root, id);
            entry_ = (request.root / ".tavik" / "project.tavik").string();
            open_ = true;
            co_return Result<void>();
        };
        local_.reopen_local = [this](fs::path root, std::string team) -> runtime::Task<Result<void>> {
            ++reopened_;
            EXPECT_EQ(team, "team-1");
            entry_ = (root / ".tavik" / "project.tavik").string();
            open_ = true;
            co_return Result<void>();
        };
        local_.entry_path = [this]() -> runtime::Task<std::optional<std::string>> { co_return entry_; };
        local_.project_state = [](std::string id) -> runtime::Task<std::expected<Json, std::string>> {
            co_return Json{{"project_id", id}, {"width", 1920}, {"height", 1080}};
        };
        local_.configure_sync = [this](std::string id, std::string team,
                                       const server::AccountBearer& bearer) -> runtime::Task<std::expected<void, std::string>> {
            synced_.push_back(id + "@" + team + "/" + bearer.user_id);
            co_return std::expected<void, std::string>();
        };
        local_.close_project = [this]() -> runtime::Task<Result<void>> {
            ++closed_;
            open_ = false;
            entry_.reset();
            co_return Result<void>();
        };
        local_.current_project = [this]() -> runtime::Task<types::ProjectState> {
            types::ProjectState project;
            project.project_info.name = "Team Cut";
            project.project_info.file_path = entry_;
            co_return project;
        };
    }
    void TearDown() override { server::identity_cache::clear(); }

    static void write_meta(const fs::path& root, std::string_view id) {
        fs::create_directories(root / ".tavik");
        std::ofstream(root / ".tavik" / "meta.json") << Json{{"version", 3}, {"project_id", id}}.dump();
    }

    std::expected<types::ProjectState, std::string> create(std::string id = std::string(kId)) {
        TeamProjectRequest request{root(), "Team Cut", "team-1", std::move(id), std::nullopt};
        return runtime::block_on(init_team_directory_project(*client_, local_, std::move(request)));
    }

    std::optional<ServerLink> link() const { return runtime::block_on(load_workspace_server_link(root())); }
    fs::path root() const { return scratch_.path() / "Team Cut"; }

    test::ScratchDir scratch_{"team-creation"};
    test::ProductServerStandIn stand_in_;
    std::shared_ptr<server::TavikServerClient> client_;
    TeamLocalSide local_;
    bool open_ = false;
    std::optional<std::string> entry_;
    std::optional<TavikError> local_failure_;
    std::optional<ServerLink> created_link_;
    int created_ = 0, reopened_ = 0, closed_ = 0;
    std::vector<std::string> synced_;
};

TEST_F(TeamCreation, ADroppedCreateAnswerIsRetriedAndTheProjectEndsReadyUnderItsCanonicalId) {
    log::Capture logs;
    // The server records the claim, but its answer never arrives.
    stand_in_.replace_next_reply("POST", std::string(kCreate), dropped());
    auto made = create("{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->project_info.name, "Team Cut");
    EXPECT_EQ(logs.with_message("retrying ambiguous team project create").size(), 1u);

    const auto requests = stand_in_.requests();
    EXPECT_EQ(count(requests, "POST /v0/teams/team-1/projects/create", ""), 2u);
    EXPECT_EQ(count(requests, "POST /v0/teams/team-1/projects/" + std::string(kId), "/bootstrap"), 1u);
    auto server_side = stand_in_.team_project(kId);
    ASSERT_TRUE(server_side);
    EXPECT_EQ(server_side->sync_state, "ready");
    EXPECT_EQ(Json::parse(server_side->canvas), owned_project_initial_canvas());
    EXPECT_EQ(Json::parse(server_side->project_state)["project_id"], kId);

    ASSERT_TRUE(created_link_);
    EXPECT_EQ(created_link_->bootstrap_state, "pending");
    auto stored = link();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->project_id, kId);
    EXPECT_EQ(stored->ownership_kind, "team");
    EXPECT_EQ(stored->team_id, "team-1");
    EXPECT_EQ(stored->account_id, "acct-a");
    EXPECT_EQ(stored->server_origin, stand_in_.base_url());
    EXPECT_EQ(stored->bootstrap_state, "ready");
    EXPECT_EQ(synced_, std::vector<std::string>{std::string(kId) + "@team-1/acct-a"});
    EXPECT_EQ(closed_, 0);

    auto canvas = Json::parse(test::read_text(root() / ".tavik" / "ai-studio" / "space-graph.json"));
    EXPECT_EQ(canvas["activeTabId"], "tab-1");
    EXPECT_EQ(canvas["tabs"][0]["title"], "Workspace 1");
    EXPECT_EQ(canvas["tabs"][0]["graph"], (Json{{"edges", Json::array()}, {"nodes", Json::array()}}));
}

TEST_F(TeamCreation, ALocalFailureWithdrawsOnlyAPendingClaim) {
    struct Case {
        const char* name;
        std::optional<std::string> server_state;  // a claim the server holds already
        std::size_t withdrawals;
        bool claim_left;
    };
    const Case cases[] = {
        {"fresh claim", std::nullopt, 1, false},
        {"pending claim", "pending", 1, false},
        {"ready project", "ready", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in_.clear_requests();
        if (c.server_state) stand_in_.put_team_project({std::string(kId), "team-1", "Team Cut", *c.server_state, "", ""});
        local_failure_ = TavikError(error_kind::AlreadyTavikProject{root().string()});
        auto made = create();
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), local_failure_->to_string());
        EXPECT_EQ(count(stand_in_.requests(), "DELETE /v0/teams/team-1/projects/" + std::string(kId), "/pending"),
                  c.withdrawals);
        EXPECT_EQ(stand_in_.team_project(kId).has_value(), c.claim_left);
        EXPECT_EQ(count(stand_in_.requests(), "POST", "/bootstrap"), 0u);
    }
}

TEST_F(TeamCreation, AnAmbiguousBootstrapIsSentOnceMoreAndSucceeds) {
    log::Capture logs;
    stand_in_.replace_next_reply("POST", std::string(kBootstrap), dropped());
    auto made = create();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(logs.with_message("retrying ambiguous team project bootstrap").size(), 1u);
    EXPECT_EQ(count(stand_in_.requests(), "POST", "/bootstrap"), 2u);
    EXPECT_EQ(link()->bootstrap_state, "ready");
}

TEST_F(TeamCreation, TwoNetworkErrorsEndWithTheSecondAndNeverAThirdRequest) {
    struct Case {
        const char* name;
        std::string_view pattern;
        bool local_created;
    };
    const Case cases[] = {
        {"create", kCreate, false},
        {"bootstrap", kBootstrap, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        fs::remove_all(root());
        stand_in_.clear_requests();
        stand_in_.replace_next_reply("POST", std::string(c.pattern), dropped(), false);
        stand_in_.replace_next_reply("POST", std::string(c.pattern), unreadable(), false);
        auto made = create();
        ASSERT_FALSE(made);
        // An answer that is not JSON is a decoding failure, as ambiguous as a dropped one.
        EXPECT_TRUE(made.error().starts_with("serialization error: ")) << made.error();
        const std::string tail = c.pattern == kCreate ? "/create" : "/bootstrap";
        EXPECT_EQ(count(stand_in_.requests(), "POST", tail), 2u);
        EXPECT_EQ(created_, c.local_created ? 1 : 0);
        if (c.local_created) {
            // The folder stays, still pending; the window is back to untitled.
            EXPECT_EQ(closed_, 1);
            EXPECT_EQ(link()->bootstrap_state, "pending");
            EXPECT_EQ(stand_in_.team_project(kId)->sync_state, "pending");
            EXPECT_EQ(count(stand_in_.requests(), "DELETE", "/pending"), 0u);
        }
    }
}

TEST_F(TeamCreation, AConflictIsSettledByVerificationOnlyWhenAskedFor) {
    auto record = [](std::string owner) {
        test::HttpReply reply;
        reply.content_type = "application/json";
        reply.body = Json{{"project_id", kId}, {"sync_state", "ready"}, {"owner_team_id", owner}}.dump();
        return reply;
    };
    test::HttpReply failing;
    failing.status = 503;
    failing.body = "busy";
    struct Case {
        const char* name;
        bool verify;
        std::optional<test::HttpReply> record;  // in place of the stand-in's own
        std::string expected;                   // empty: success
    };
    const Case cases[] = {
        {"no verification", false, std::nullopt,
         "unexpected status 409: {\"detail\":\"project already bootstrapped\"}"},
        {"verified", true, std::nullopt, ""},
        {"another owner", true, record("team-2"), "team project bootstrap verification returned different data"},
        {"record unreadable", true, failing, "bootstrap-ready-verification-required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        stand_in_.clear_requests();
        // Bootstrapped already, with another state: a plain retry is refused.
        stand_in_.put_team_project({std::string(kId), "team-1", "Team Cut", "ready", R"({"other":1})", "{}"});
        if (c.record) stand_in_.replace_next_reply("GET", "/v0/collab/projects/{}/bootstrap", *c.record, false);
        auto bearer = runtime::block_on(client_->capture_account_bearer());
        ASSERT_TRUE(bearer);
        auto done = runtime::block_on(finalize_owned_project_with_retry_inner(
            *client_, *bearer, "team-1", std::string(kId), Json{{"project_id", kId}}, owned_project_initial_canvas(),
            c.verify));
        if (c.expected.empty()) {
            EXPECT_TRUE(done) << done.error();
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.expected);
        }
        EXPECT_EQ(count(stand_in_.requests(), "POST", "/bootstrap"), 1u);
        EXPECT_EQ(count(stand_in_.requests(), "GET", "/bootstrap"), c.verify ? 1u : 0u);
        EXPECT_EQ(logs.with_message("team project bootstrap outcome remains ambiguous").size(),
                  c.record == std::nullopt || c.record->status == 200 ? 0u : 1u);
    }
}

TEST_F(TeamCreation, AnAccountSwitchBetweenWaitsEndsTheCreation) {
    struct Case {
        const char* name;
        std::string switch_on;  // the request during which the account changes
        std::string expected;
        int created;
        int closed;
    };
    const Case cases[] = {
        {"during create", "/create", "team project account or server changed during creation", 0, 0},
        {"during bootstrap", "/bootstrap", "team project account or server changed during bootstrap", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        fs::remove_all(root());
        stand_in_.clear_requests();
        auto client = client_;
        stand_in_.on_request([client, tail = c.switch_on](const test::HttpRequest& r) {
            if (r.path.ends_with(tail)) client->bump_auth_epoch();
        });
        auto made = create();
        stand_in_.on_request(nullptr);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.expected);
        EXPECT_EQ(created_, c.created);
        EXPECT_EQ(closed_, c.closed);
        EXPECT_EQ(count(stand_in_.requests(), "POST", "/bootstrap"), c.created == 1 ? 1u : 0u);
    }
}

TEST_F(TeamCreation, APendingClaimIsKeptWhenTheAccountChangedBeforeTheLocalFailure) {
    log::Capture logs;
    local_failure_ = TavikError::io("create " + root().string() + ": Permission denied");
    local_.create_local = [this, inner = local_.create_local](const TeamProjectRequest& request, std::string id,
                                                              ServerLink link) -> runtime::Task<Result<void>> {
        client_->bump_auth_epoch();
        co_return co_await inner(request, std::move(id), std::move(link));
    };
    auto made = create();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "IO error: create " + root().string() + ": Permission denied");
    EXPECT_EQ(count(stand_in_.requests(), "DELETE", "/pending"), 0u);
    EXPECT_EQ(logs.with_message("skipped pending Team claim compensation after account or server change").size(), 1u);
}

TEST_F(TeamCreation, AFolderOfThisProjectIsReopenedNotRecreated) {
    write_meta(root(), kId);
    auto made = create();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(created_, 0);
    EXPECT_EQ(reopened_, 1);
    EXPECT_EQ(link()->bootstrap_state, "ready");
}

TEST_F(TeamCreation, RefusalsBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string id;
        std::string name_text;
        bool open;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"bad id", "not-a-uuid", "Team Cut", false, "invalid team project_id: "},
        {"bad name", std::string(kId), "", false, "Edit rejected: Project name must be one portable folder name"},
        {"already open", std::string(kId), "Team Cut", true, "Edit rejected: A project is already open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in_.clear_requests();
        open_ = c.open;
        TeamProjectRequest request{root(), c.name_text, "team-1", c.id, std::nullopt};
        auto made = runtime::block_on(init_team_directory_project(*client_, local_, std::move(request)));
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().starts_with(c.expected_prefix)) << made.error();
        EXPECT_TRUE(stand_in_.requests().empty());
    }
}

TEST_F(TeamCreation, AManagedCreationResumesTheRegisteredFolderAndRemovesOnlyItsOwnClaim) {
    auto catalog = state::LocalProjectCatalog::initialize(scratch_.path() / "data");
    ASSERT_TRUE(catalog.available());
    auto repository = *catalog.repository();
    std::vector<std::string> claimed, removed;
    TeamRootClaims claims;
    claims.claim_in_parent = [&](const fs::path& parent, std::string_view name, const TakenTest&) -> Result<fs::path> {
        claimed.push_back("parent:" + std::string(name));
        fs::create_directories(parent / name);
        return parent / name;
    };
    claims.claim_managed = [&](std::string_view name, const TakenTest& taken) -> Result<fs::path> {
        claimed.push_back("managed:" + std::string(name));
        EXPECT_FALSE(taken(scratch_.path() / "nowhere"));
        fs::create_directories(root());
        return root();
    };
    claims.remove_empty_claim = [&](const fs::path& folder) { removed.push_back(folder.string()); };
    auto run = [&](std::optional<fs::path> parent) {
        ManagedTeamProjectRequest request{"Team Cut", "team-1", std::string(kId), {}, std::move(parent)};
        return runtime::block_on(create_managed_team_project(*client_, local_, repository.get(), claims, request));
    };

    // Nothing registered: a new folder is claimed, and given back when the
    // local half fails.
    local_failure_ = TavikError::io("write: disk on fire");
    ASSERT_FALSE(run(std::nullopt));
    ASSERT_FALSE(run(scratch_.path() / "elsewhere"));
    EXPECT_EQ(claimed, (std::vector<std::string>{"managed:Team Cut", "parent:Team Cut"}));
    EXPECT_EQ(removed, (std::vector<std::string>{root().string(), (scratch_.path() / "elsewhere" / "Team Cut").string()}));

    // Registered from an earlier attempt: that folder, never removed.
    const fs::path earlier = scratch_.path() / "earlier";
    fs::create_directories(earlier);
    types::project_model::ProjectRecord record;
    record.id = *types::project_model::ProjectId::parse(kId);
    record.display_name = "Team Cut";
    record.created_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000));
    record.modified_at = record.created_at;
    ASSERT_TRUE(repository->register_project(record, earlier));
    claimed.clear();
    removed.clear();
    auto failed = run(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(claimed.empty());
    EXPECT_TRUE(removed.empty());
    local_failure_.reset();
    auto made = run(std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(runtime::block_on(load_workspace_server_link(earlier))->bootstrap_state, "ready");

    auto unavailable = runtime::block_on(create_managed_team_project(
        *client_, local_, std::unexpected(std::string("locked")), claims,
        ManagedTeamProjectRequest{"Team Cut", "team-1", std::string(kId), {}, std::nullopt}));
    EXPECT_EQ(unavailable.error(), "Project repository error: locked");
}

TEST(OwnedClaimState, ReadsOnlyTheClaimOfTheRequestedProject) {
    const std::string id(kId);
    EXPECT_EQ(owned_claim_state(Json{{"project_id", id}, {"sync_state", "pending"}}, id), OwnedClaimState::Pending);
    EXPECT_EQ(owned_claim_state(Json{{"project_id", id}, {"sync_state", "ready"}}, id), OwnedClaimState::Ready);
    const std::string other_id = "team project create response returned a different project_id";
    const std::string bad_state = "team project create response returned an invalid sync_state";
    EXPECT_EQ(owned_claim_state(Json{{"project_id", "other"}, {"sync_state", "ready"}}, id).error(), other_id);
    EXPECT_EQ(owned_claim_state(Json::array(), id).error(), other_id);
    EXPECT_EQ(owned_claim_state(Json{{"project_id", id}, {"sync_state", "failed"}}, id).error(), bad_state);
    EXPECT_EQ(owned_claim_state(Json{{"project_id", id}, {"sync_state", 1}}, id).error(), bad_state);
    EXPECT_EQ(owned_claim_state(Json{{"project_id", id}}, id).error(), bad_state);
}

TEST(OwnedInitialCanvas, NeedsAnEntryPathInsideAFolder) {
    EXPECT_EQ(persist_owned_initial_canvas(std::nullopt, owned_project_initial_canvas()).error().to_string(),
              "Edit rejected: team project has no local workspace path");
    EXPECT_EQ(persist_owned_initial_canvas(std::string("project.tavik"), owned_project_initial_canvas())
                  .error()
                  .to_string(),
              "Edit rejected: team project workspace path has no .tavik directory");
}

}  // namespace
}  // namespace tavik::commands::project
