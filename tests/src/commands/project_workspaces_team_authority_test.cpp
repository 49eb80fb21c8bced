// Team workspace authority: which Project Sync account and server make a
// cache scope (trailing "/" of the configured server, a stored origin with
// one, letter case of the account), the bearer's match and the flight, the
// offline cache's read-modify-write (whole under concurrent writers), and
// the answers from the cache after a network failure (waiting edits laid
// over them, a changed account, a superseded flight, no scope, a refusal
// that is not offline).

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_authority.hpp"
#include "commands/project_workspaces_team_create.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "commands/project_workspaces_team_pending.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"

namespace tavik::commands::project_workspaces_team_authority {
namespace {

using nlohmann::json;
using namespace project::testing::synced_catalog_names;
namespace sync = project::project_sync;

template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<ok>") : result.error();
}

class TeamWorkspaceAuthority : public testing::TeamWorkspaceFixture {
protected:
    Checked<std::optional<TeamWorkspaceCacheScope>> scope_now() {
        return runtime::block_on(team_workspace_cache_scope(repository(), kProject, "team-1", *client_));
    }
    json record(const std::string& workspace_id, int revision = 0, const std::string& title = "Board") {
        auto made = project_workspaces_team_create::made_workspace(
            kProjectText, "team-1", json{{"create_id", workspace_id}, {"title", title}},
            tavik::json::UtcDateTime(std::chrono::seconds(1'800'000'000)));
        json out = made.value();
        out["workspace_id"] = workspace_id;
        out["document"]["workspaceId"] = workspace_id;
        out["document"]["pages"][0]["workspaceId"] = workspace_id;
        out["revision"] = revision;
        return out;
    }
    Checked<> cache(const json& value) {
        return cache_team_workspace(repository(), kProject, "acct-a", "team-1", origin(), value);
    }
    FallbackRequest fallback(std::optional<TeamWorkspaceCacheScope> scope, std::uint64_t flight) {
        FallbackRequest request{std::move(scope),
                                server::ServerError::network("connection refused"),
                                flight,
                                &app_,
                                sessions_->main(),
                                repository(),
                                "team-1",
                                kProject,
                                client_.get()};
        return request;
    }
    TeamWorkspaceCacheScope scope_a() const { return {"acct-a", "team-1", origin()}; }
};

TEST_F(TeamWorkspaceAuthority, SyncedAccountNeedsTheSignedInAccountOnTheConfiguredServer) {
    // The client is configured with the stand-in's URL followed by "//".
    auto scoped = scope_now();
    ASSERT_TRUE(scoped) << scoped.error();
    EXPECT_EQ(*scoped, std::optional<TeamWorkspaceCacheScope>(scope_a()));
    struct Case {
        std::optional<std::string> origin;
        std::string account;
    };
    const std::vector<Case> none = {
        {origin() + "/", "acct-a"},   // a stored origin with "/" never matches
        {origin(), "ACCT-A"},         // letter case counts
        {"http://127.0.0.1:1", "acct-a"},
    };
    for (const auto& c : none) {
        synced_on(c.origin, c.account);
        auto none_now = scope_now();
        ASSERT_TRUE(none_now) << none_now.error();
        EXPECT_FALSE(*none_now) << c.account;
    }
    synced_on(origin());
    const server::AccountBearer other{"acct-b", "t", origin(), 0};
    EXPECT_EQ(failure_of(require_account_matches_team_sync_scope(scope_a(), other)), std::string("Team Workspace account or server differs from Project Sync authority"));
    EXPECT_EQ(failure_of(require_account_matches_team_sync_scope(std::nullopt, bearer())), std::string("Team Project has no credential-gated Project Sync authority"));
    EXPECT_TRUE(require_account_matches_team_sync_scope(scope_a(), bearer()));

    const std::uint64_t flight = sync::begin_team_authority_flight(kProject);
    EXPECT_TRUE(require_current_team_workspace_flight(kProject, flight));
    sync::begin_team_authority_flight(kProject);
    EXPECT_EQ(failure_of(require_current_team_workspace_flight(kProject, flight)), std::string(kSupersededMessage));
    EXPECT_FALSE(require_current_team_workspace_flight(kProject, 0));
}

TEST_F(TeamWorkspaceAuthority, CacheReplacesTheFirstMatchInPlace) {
    EXPECT_EQ(failure_of(cache(json{{"workspace_id", 7}})), std::string("Team Workspace response has no workspace ID"));
    ASSERT_TRUE(cache(record("ws-1")));
    ASSERT_TRUE(cache(record("ws-2")));
    ASSERT_TRUE(cache(record("ws-1", 3, "Renamed")));
    auto all = state::local_project_repository::cached_team_workspace_collection(*repository(), kProject, "acct-a",
                                                                                "team-1", origin());
    ASSERT_TRUE(all && *all);
    ASSERT_EQ((*all)->size(), 2u);
    EXPECT_EQ((**all)[0]["revision"], 3);
    EXPECT_EQ((**all)[1]["workspace_id"], "ws-2");

    // Two elements with one id: the lookup and the replacement take the first.
    ASSERT_TRUE(state::local_project_repository::cache_team_workspace_collection(
        *repository(), kProject, "acct-a", "team-1", origin(), json::array({record("d", 1), record("d", 2)})));
    auto found = cached_team_workspace(repository(), kProject, "acct-a", "team-1", origin(), "d");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((**found)["revision"], 1);
    ASSERT_TRUE(cache(record("d", 5)));
    all = state::local_project_repository::cached_team_workspace_collection(*repository(), kProject, "acct-a",
                                                                           "team-1", origin());
    EXPECT_EQ((**all)[0]["revision"], 5);
    EXPECT_EQ((**all)[1]["revision"], 2);
    auto none = cached_team_workspace(repository(), kProject, "acct-a", "team-1", origin(), "none");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Another account's key reads nothing.
    auto foreign_key = cached_team_workspace(repository(), kProject, "acct-b", "team-1", origin(), "d");
    ASSERT_TRUE(foreign_key);
    EXPECT_FALSE(*foreign_key);
}

TEST_F(TeamWorkspaceAuthority, FallbacksAnswerFromTheCacheWithWaitingEditsOverIt) {
    ASSERT_TRUE(cache(record("ws-1")));
    ASSERT_TRUE(cache(record("ws-2")));
    // A save of ws-2 and a creation wait on this device.
    const auto file = project_workspaces_team_offline::waiting_file(kProject);
    ASSERT_TRUE(file);
    json edited = record("ws-2")["document"];
    edited["pages"][0]["title"] = "Edited offline";
    const project_workspaces_team_pending::AccountPair pair{"acct-a", origin()};
    ASSERT_TRUE(project_workspaces_team_pending::keep_at(*file, pair, "ws-2", record("ws-2"), 0, edited,
                                                         std::nullopt, tavik::json::UtcDateTime{}));
    auto made = project_workspaces_team_create::made_workspace(kProjectText, "team-1", json{{"create_id", "new"}},
                                                               tavik::json::UtcDateTime{});
    ASSERT_TRUE(project_workspaces_team_pending::create_at(*file, pair, *made, json{{"create_id", "new"}},
                                                           tavik::json::UtcDateTime{}));

    auto listed = runtime::block_on(
        cached_team_workspace_collection_after_failure(fallback(scope_a(), sync::begin_team_authority_flight(kProject))));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["source"], "cache");
    const json& shown = (*listed)["workspaces"];
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]["workspace_id"], "ws-1");
    EXPECT_EQ(shown[1]["document"]["pages"][0]["title"], "Edited offline");
    EXPECT_EQ(shown[1]["pending_on_device"], true);
    EXPECT_EQ(shown[2]["workspace_id"], (*made)["workspace_id"]);

    auto one = runtime::block_on(
        cached_team_workspace_after_failure(fallback(scope_a(), sync::begin_team_authority_flight(kProject)), "ws-2"));
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)["source"], "cache");
    EXPECT_EQ((*one)["workspace"]["pending_on_device"], true);

    // Not cached: the network failure's own text.
    auto missing = runtime::block_on(
        cached_team_workspace_after_failure(fallback(scope_a(), sync::begin_team_authority_flight(kProject)), "ws-9"));
    EXPECT_EQ(failure_of(missing), std::string("network error: connection refused"));
}

TEST_F(TeamWorkspaceAuthority, FallbacksRefuseWithoutTheSameScopeOrFlight) {
    ASSERT_TRUE(cache(record("ws-1")));
    const std::string network = "network error: connection refused";
    // No scope at the start: never the cache.
    auto unscoped = runtime::block_on(
        cached_team_workspace_after_failure(fallback(std::nullopt, sync::begin_team_authority_flight(kProject)), "ws-1"));
    EXPECT_EQ(failure_of(unscoped), network);
    // A flight that was already superseded: the report sends nothing.
    const std::uint64_t stale = sync::begin_team_authority_flight(kProject);
    sync::begin_team_authority_flight(kProject);
    auto superseded = runtime::block_on(cached_team_workspace_after_failure(fallback(scope_a(), stale), "ws-1"));
    EXPECT_EQ(failure_of(superseded), network);
    // The Project Sync account changed since the request began.
    synced_on(origin(), "acct-b");
    auto changed = runtime::block_on(
        cached_team_workspace_after_failure(fallback(scope_a(), sync::begin_team_authority_flight(kProject)), "ws-1"));
    EXPECT_EQ(failure_of(changed), network);
    synced_on(origin());
    // A cached record of another owner team fails its validation.
    json foreign = record("ws-3");
    foreign["owner_team_id"] = "team-2";
    ASSERT_TRUE(cache(foreign));
    auto invalid = runtime::block_on(cached_team_workspace_collection_after_failure(
        fallback(scope_a(), sync::begin_team_authority_flight(kProject))));
    EXPECT_EQ(failure_of(invalid), std::string("server Workspace owner Team differs from the local Project owner"));
}

TEST_F(TeamWorkspaceAuthority, FallbacksAnswerOnlyAnUnreachableServer) {
    // A refusal (access revoked, workspace gone) is not "offline": the cached
    // copy is never shown, and the failure invalidates the flight.
    ASSERT_TRUE(cache(record("ws-1")));
    const std::vector<server::ServerError> refusals = {server::ServerError::forbidden("no access"),
                                                       server::ServerError::unauthorized(),
                                                       server::ServerError::bad_status(404, "gone")};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.to_string());
        const std::uint64_t flight = sync::begin_team_authority_flight(kProject);
        FallbackRequest one = fallback(scope_a(), flight);
        one.failure = refusal;
        auto answered = runtime::block_on(cached_team_workspace_after_failure(std::move(one), "ws-1"));
        EXPECT_EQ(failure_of(answered), refusal.to_string());
        EXPECT_FALSE(sync::team_authority_flight_is_current(kProject, flight));
        FallbackRequest all = fallback(scope_a(), sync::begin_team_authority_flight(kProject));
        all.failure = refusal;
        auto listed = runtime::block_on(cached_team_workspace_collection_after_failure(std::move(all)));
        EXPECT_EQ(failure_of(listed), refusal.to_string());
    }
}

TEST_F(TeamWorkspaceAuthority, ConcurrentCacheWritesLoseNoRecord) {
    // Writers that hold no team authority lock (the sender of waiting
    // edits) run on several threads at once.
    constexpr int kWriters = 8;
    constexpr int kEach = 25;
    std::vector<json> records;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kEach; ++i) records.push_back(record("ws-" + std::to_string(w) + "-" + std::to_string(i)));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                if (!cache(records[static_cast<std::size_t>(w * kEach + i)])) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    auto all = state::local_project_repository::cached_team_workspace_collection(*repository(), kProject, "acct-a",
                                                                                "team-1", origin());
    ASSERT_TRUE(all && *all);
    EXPECT_EQ((*all)->size(), records.size());
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_team_authority
