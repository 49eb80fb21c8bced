// The sending pass of waiting team workspace edits against the stand-in's
// workspace routes: a server that stops answering, two members editing one
// workspace offline, and a sender killed after the server took its commit.
#include "commands/project_workspaces_team_offline.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_create.hpp"
#include "server/project_sync_overlay.hpp"
#include "server/token_store.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "support/file_text.hpp"
#include "support/product_server/team_workspace_collection_routes.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace offline = project_workspaces_team_offline;
namespace pending = project_workspaces_team_pending;
using namespace testing::synced_catalog_names;
using nlohmann::json;

constexpr const char* kSenderChildEnv = "TAVIK_TEAM_WAITING_SENDER_CHILD";
constexpr const char* kCommitsRoute = "/v0/collab/projects/{}/workspaces/{}/commits";

tavik::json::UtcDateTime sender_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The child's side: "<server>\n<token>\n<waiting file>"; it sends what waits
// and is killed while the server holds back its answer to the commit.
TEST(TeamWaitingSenderChild, Role) {
    const char* task = std::getenv(kSenderChildEnv);
    if (task == nullptr) GTEST_SKIP() << "runs only as the child of TeamWaitingSend.AKilledSenderIsSettledOnce";
    std::istringstream in(task);
    std::string base_url, token, file;
    std::getline(in, base_url);
    std::getline(in, token);
    std::getline(in, file);
    auto client = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
    if (!client) std::_Exit(3);
    offline::Server live(*client, server::AccountBearer{"acct-a", token, base_url, 0}, kProjectText, "team-1");
    auto sent = runtime::block_on(pending::replay_at(live, file, pending::AccountPair{"acct-a", base_url}));
    std::_Exit(sent.committed.empty() ? 5 : 4);
}

class TeamWaitingSend : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        catalog_.make_team_owned("team-1");
        test::StandInTeamProject team;
        team.project_id = kProjectText;
        team.team_id = "team-1";
        team.name = "Canvas";
        team.sync_state = "ready";
        team.access = "edit";
        stand_in_.put_team_project(team);
        workspaces_ = test::StandInTeamWorkspaces::install(stand_in_);
        workspaces_->put(kProjectText, record(1, {{"a", 1}, {"b", 1}}));
        offline::testing::script_waiting_edits({});
        // The credential folder is fixed once per process, in the first
        // test's configuration folder: made again here when it has gone.
        server::token_store::set_credential_dir(nullptr);
        auto path = offline::waiting_file(kProject);
        ASSERT_TRUE(path);
        file_ = *path;
        fs::create_directories(file_.parent_path());
        fs::remove(file_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(file_, ignored);
        // Only folders left empty go.
        fs::remove(file_.parent_path(), ignored);
        fs::remove(file_.parent_path().parent_path(), ignored);
        SyncedCatalog::TearDown();
    }

    json record(std::uint64_t revision, json document) const {
        return {{"workspace_id", "w1"},         {"project_id", kProjectText}, {"authority", "team-remote"},
                {"owner_team_id", "team-1"},    {"title", "Board"},           {"revision", revision},
                {"document", std::move(document)}, {"updated_at", "2020-01-01T00:00:00Z"}};
    }
    pending::AccountPair mine() const { return {"acct-a", bearer_.base_url}; }
    void keep(const fs::path& file, const pending::AccountPair& pair, json document,
              tavik::json::UtcDateTime saved_at = sender_now()) {
        auto kept = pending::keep_at(file, pair, "w1", record(1, {{"a", 1}, {"b", 1}}), 1, std::move(document),
                                     std::nullopt, saved_at);
        ASSERT_TRUE(kept) << kept.error();
    }
    std::optional<std::string> flush_pass() {
        return runtime::block_on(
            offline::send_waiting_edits(app_, repository(), *client_, bearer_, "team-1", kProject));
    }
    std::size_t ops_events() const {
        std::size_t count = 0;
        for (const auto& event : app_.emitted()) count += event.event == "collab://ops" ? 1 : 0;
        return count;
    }
    std::uint32_t status_count() const {
        const state::local_project_repository::ProjectSyncState state{
            .project_id = kProject,
            .mode = state::local_project_repository::ProjectSyncMode::synced("acct-a"),
            .server_origin = bearer_.base_url};
        return project_sync::waiting_saves(state);
    }

    std::shared_ptr<test::StandInTeamWorkspaces> workspaces_;
    fs::path file_;
};

TEST_F(TeamWaitingSend, AnUnreachableServerKeepsTheEditForTheNextFlush) {
    keep(file_, mine(), {{"a", 2}, {"b", 1}});
    EXPECT_EQ(status_count(), 1u);
    const std::string before = test::read_text(file_);
    // The server stops answering: the connection drops before a byte of
    // the answer arrives.
    test::HttpReply dropped = test::json_reply(200, json::object());
    dropped.cut_after = 0;
    stand_in_.script("POST", kCommitsRoute, {dropped});
    EXPECT_EQ(flush_pass(), "offline");
    EXPECT_EQ(test::read_text(file_), before);
    EXPECT_EQ(workspaces_->commits_taken(), 0u);
    EXPECT_EQ(ops_events(), 0u);

    // Back again: the next flush sends it, the cache and the page follow.
    EXPECT_EQ(flush_pass(), std::nullopt);
    EXPECT_EQ(workspaces_->commits_taken(), 1u);
    EXPECT_EQ(workspaces_->workspace(kProjectText, "w1")->at("document"), (json{{"a", 2}, {"b", 1}}));
    EXPECT_EQ(status_count(), 0u);
    EXPECT_FALSE(pending::is_waiting_at(file_, mine(), "w1"));
    ASSERT_EQ(ops_events(), 1u);
    auto cached = state::local_project_repository::cached_team_workspace_collection(*repository(), kProject, "acct-a",
                                                                                    "team-1", bearer_.base_url);
    ASSERT_TRUE(cached && *cached);
    ASSERT_EQ((*cached)->size(), 1u);
    EXPECT_EQ((**cached)[0]["revision"], 2);
    // Nothing waits any more: a further flush sends nothing.
    EXPECT_EQ(flush_pass(), std::nullopt);
    EXPECT_EQ(workspaces_->commits_taken(), 1u);
}

TEST_F(TeamWaitingSend, AViewOnlyMemberKeepsTheEditWaiting) {
    keep(file_, mine(), {{"a", 2}, {"b", 1}});
    auto team = *stand_in_.team_project(kProjectText);
    team.access = "view";
    stand_in_.put_team_project(team);
    EXPECT_EQ(flush_pass(), "view-only");
    EXPECT_TRUE(pending::is_waiting_at(file_, mine(), "w1"));
    EXPECT_EQ(status_count(), 1u);
}

TEST_F(TeamWaitingSend, TwoMembersOfflineBothKeepTheirChanges) {
    stand_in_.add_account("tok-b", "acct-b");
    const server::AccountBearer other{"acct-b", "tok-b", bearer_.base_url, 0};
    const fs::path other_device = scratch_.path() / "other-device.json";
    keep(file_, mine(), {{"a", 2}, {"b", 1}});
    keep(other_device, {"acct-b", bearer_.base_url}, {{"a", 1}, {"b", 3}});

    EXPECT_EQ(flush_pass(), std::nullopt);
    offline::Server theirs(*client_, other, kProjectText, "team-1");
    const pending::Replayed sent = runtime::block_on(
        pending::replay_at(theirs, other_device, pending::AccountPair{"acct-b", bearer_.base_url}));
    EXPECT_FALSE(sent.reason);
    ASSERT_EQ(sent.committed.size(), 1u);
    const auto held = workspaces_->workspace(kProjectText, "w1");
    EXPECT_EQ(held->at("revision"), 3);
    EXPECT_EQ(held->at("document"), (json{{"a", 2}, {"b", 3}}));
    // The first commit, the conflict, the head and the merged retry.
    EXPECT_EQ(workspaces_->commits_taken(), 2u);
}

TEST_F(TeamWaitingSend, BothChangingOneValueTheLaterSideWins) {
    stand_in_.add_account("tok-b", "acct-b");
    const server::AccountBearer other{"acct-b", "tok-b", bearer_.base_url, 0};
    const pending::AccountPair theirs_pair{"acct-b", bearer_.base_url};
    struct Case {
        const char* what;
        tavik::json::UtcDateTime saved_at;  // of the second member's edit
        int kept;                           // the value of "a" the server ends with
    };
    // The server stamps its commits in December 2026.
    const std::vector<Case> cases{
        {"saved before the first member's commit", tavik::json::UtcDateTime(std::chrono::seconds(1'600'000'000)), 2},
        {"saved after it", sender_now(), 3},
    };
    for (const auto& c : cases) {
        workspaces_ = test::StandInTeamWorkspaces::install(stand_in_);
        workspaces_->put(kProjectText, record(1, {{"a", 1}, {"b", 1}}));
        const fs::path other_device = scratch_.path() / "other-device.json";
        fs::remove(other_device);
        keep(file_, mine(), {{"a", 2}, {"b", 1}});
        keep(other_device, theirs_pair, {{"a", 3}, {"b", 1}}, c.saved_at);
        EXPECT_EQ(flush_pass(), std::nullopt) << c.what;
        offline::Server theirs(*client_, other, kProjectText, "team-1");
        const pending::Replayed sent = runtime::block_on(pending::replay_at(theirs, other_device, theirs_pair));
        EXPECT_FALSE(sent.reason) << c.what;
        EXPECT_EQ(workspaces_->workspace(kProjectText, "w1")->at("document")["a"], c.kept) << c.what;
        EXPECT_FALSE(pending::is_waiting_at(other_device, theirs_pair, "w1")) << c.what;
    }
}

TEST_F(TeamWaitingSend, AHeadOfAnotherWorkspaceIsNotSettledOrCached) {
    // A teammate's commit already holds this edit: the head would be settled
    // as the committed workspace, so an answer naming something else must
    // not be.
    struct Case {
        const char* what;
        const char* key;
        json value;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"another workspace", "workspace_id", "w2", "server Workspace identity differs from the requested Workspace"},
        {"another team", "owner_team_id", "team-2", "server Workspace owner Team differs from the local Project owner"},
        {"another project", "project_id", "00000000-0000-4000-8000-000000000001",
         "server returned a Workspace for another Project"},
        {"a revision in text", "revision", "2", "server Workspace revision must be a non-negative integer"},
    };
    for (const auto& c : cases) {
        workspaces_ = test::StandInTeamWorkspaces::install(stand_in_);
        workspaces_->put(kProjectText, record(2, {{"a", 2}, {"b", 1}}));
        fs::remove(file_);
        keep(file_, mine(), {{"a", 2}, {"b", 1}});
        json head = record(2, {{"a", 2}, {"b", 1}});
        head[c.key] = c.value;
        stand_in_.script("GET", "/v0/collab/projects/{}/workspaces/{}", {test::json_reply(200, head)});
        EXPECT_EQ(flush_pass(), c.reason) << c.what;
        EXPECT_TRUE(pending::is_waiting_at(file_, mine(), "w1")) << c.what;
        EXPECT_EQ(workspaces_->commits_taken(), 0u) << c.what;
        auto cached = state::local_project_repository::cached_team_workspace_collection(
            *repository(), kProject, "acct-a", "team-1", bearer_.base_url);
        ASSERT_TRUE(cached) << c.what;
        EXPECT_FALSE(*cached && !(*cached)->empty()) << c.what << ": " << (*cached)->dump();
    }
    EXPECT_EQ(ops_events(), 0u);
}

TEST_F(TeamWaitingSend, AnOfflineCreationIsMadeUnderItsOwnIdAndStaysInSight) {
    workspaces_->name_creations_by_create_id();
    const json body{{"create_id", "c-1"},
                    {"title", "Plan"},
                    {"scope", {{"kind", "team"}}},
                    {"participant_user_ids", json::array()}};
    auto made = project_workspaces_team_create::made_workspace(kProjectText, "team-1", body, sender_now());
    ASSERT_TRUE(made) << made.error();
    const std::string id = (*made)["workspace_id"];
    ASSERT_TRUE(pending::create_at(file_, mine(), *made, body, sender_now()));
    json edited = (*made)["document"];
    edited["note"] = "offline";
    ASSERT_TRUE(pending::keep_at(file_, mine(), id, std::nullopt, 0, edited, std::nullopt, sender_now()));
    const auto cached_revision = [&]() -> json {
        auto cached = state::local_project_repository::cached_team_workspace_collection(
            *repository(), kProject, "acct-a", "team-1", bearer_.base_url);
        if (!cached || !*cached) return nullptr;
        for (const json& entry : **cached) {
            if (entry.value("workspace_id", std::string()) == id) return entry["revision"];
        }
        return nullptr;
    };

    // The server makes it, then goes away before the save that follows.
    test::HttpReply dropped = test::json_reply(200, json::object());
    dropped.cut_after = 0;
    stand_in_.script("POST", kCommitsRoute, {dropped});
    EXPECT_EQ(flush_pass(), "offline");
    EXPECT_EQ(workspaces_->creations_taken(), 1u);
    ASSERT_TRUE(workspaces_->workspace(kProjectText, id));
    // No longer a waiting creation, so the cache is what shows it.
    EXPECT_FALSE(pending::made_here_at(file_, mine(), id));
    EXPECT_TRUE(pending::is_waiting_at(file_, mine(), id));
    EXPECT_EQ(cached_revision(), 0);
    EXPECT_EQ(ops_events(), 1u);

    EXPECT_EQ(flush_pass(), std::nullopt);
    EXPECT_EQ(workspaces_->creations_taken(), 1u);
    EXPECT_EQ(workspaces_->workspace(kProjectText, id)->at("document")["note"], "offline");
    EXPECT_FALSE(pending::is_waiting_at(file_, mine(), id));
    EXPECT_EQ(cached_revision(), 1);
}

TEST_F(TeamWaitingSend, AKilledSenderIsSettledOnce) {
    keep(file_, mine(), {{"a", 2}, {"b", 1}});
    // The server takes the commit and holds its answer until the child dies.
    stand_in_.replace_next_reply("POST", kCommitsRoute,
                                 test::delayed(test::json_reply(200, json::object()), std::chrono::seconds(300)));

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kSenderChildEnv) + "=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kSenderChildEnv) + "=" + bearer_.base_url + "\ntok-a\n" + file_.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=TeamWaitingSenderChild.Role";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    const bool reached = test::wait_until_true(
        [&] {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                ADD_FAILURE() << "the child ended by itself: " << status;
                child = -1;
                return true;
            }
            return workspaces_->commits_taken() >= 1;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(reached && child > 0);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(pending::is_waiting_at(file_, mine(), "w1"));

    // The next flush meets the conflict, finds the server already holding
    // the edit and settles it without a second commit.
    EXPECT_EQ(flush_pass(), std::nullopt);
    EXPECT_EQ(workspaces_->commits_taken(), 1u);
    EXPECT_EQ(workspaces_->workspace(kProjectText, "w1")->at("revision"), 2);
    EXPECT_FALSE(pending::is_waiting_at(file_, mine(), "w1"));
    EXPECT_EQ(ops_events(), 1u);
}

}  // namespace
}  // namespace tavik::commands::project
