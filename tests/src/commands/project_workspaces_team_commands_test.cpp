// Team workspace reads and commits through the dispatcher against the
// product-server stand-in: online (answered from the server and cached,
// commit bodies with trimmed or absent titles), refusals before the
// server is asked, offline (reads from the cache, commits kept on the
// device and later ones kept behind them), and a project synced under
// another account (read-only answers, commits refused).

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces.hpp"
#include "commands/project_workspaces_team_create.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"

namespace tavik::commands::project_workspaces {
namespace {

using nlohmann::json;
using namespace project::testing::synced_catalog_names;

class TeamWorkspaceCommands : public commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        ASSERT_TRUE(project_workspaces_team_create::register_commands(dispatcher_));
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    json answer_of(const std::string& shown) {
        EXPECT_EQ(shown.rfind("json:", 0), 0u) << shown;
        return shown.rfind("json:", 0) == 0 ? json::parse(shown.substr(5)) : json();
    }
    // A workspace the server made, as it answered.
    json made(const std::string& create_id) {
        return answer_of(call("project_workspace_create_team",
                              {{"request",
                                {{"expectedProjectId", kProjectText}, {"createId", create_id}, {"title", "Board"},
                                 {"scope", {{"kind", "team"}}}}}}));
    }
    std::string get(const std::string& workspace) {
        return call("project_workspace_get_team", {{"expectedProjectId", kProjectText}, {"workspaceId", workspace}});
    }
    std::string list() { return call("project_workspaces_list_team", {{"expectedProjectId", kProjectText}}); }
    std::string commit(const std::string& workspace, std::uint64_t revision, json document,
                       std::optional<json> title = std::nullopt, const std::string& commit_id = "commit-1") {
        json request = {{"expectedProjectId", kProjectText},
                        {"workspaceId", workspace},
                        {"commitId", commit_id},
                        {"expectedRevision", revision},
                        {"document", std::move(document)}};
        if (title) request["title"] = *title;
        return call("project_workspace_commit_team", {{"request", std::move(request)}});
    }
    static json renamed(json document, const std::string& page_title) {
        document["pages"][0]["title"] = page_title;
        return document;
    }
    std::string cached() {
        auto read = state::local_project_repository::cached_team_workspace_collection(*repository(), kProject,
                                                                                     "acct-a", "team-1", origin());
        EXPECT_TRUE(read);
        return read && *read ? (*read)->dump() : std::string("none");
    }
};

TEST_F(TeamWorkspaceCommands, OnlineReadsAreCachedAndCommitsAdvanceTheRevision) {
    const json record = made("c-1");
    const std::string ws = record["workspace_id"];
    const json listed = answer_of(list());
    EXPECT_EQ(listed["source"], "server");
    ASSERT_EQ(listed["workspaces"].size(), 1u) << listed.dump();
    EXPECT_EQ(cached(), listed["workspaces"].dump());
    const json got = answer_of(get(ws));
    EXPECT_EQ(got["source"], "server");
    EXPECT_EQ(got["workspace"]["workspace_id"], ws);

    const json first = answer_of(commit(ws, 0, renamed(record["document"], "One"), json("  Board 2  ")));
    EXPECT_EQ(first["revision"], 1);
    const json second = answer_of(commit(ws, 1, renamed(record["document"], "Two"), json(nullptr), "commit-2"));
    EXPECT_EQ(second["revision"], 2);
    const auto sent = requests("POST", "/v0/collab/projects/" + kProjectText + "/workspaces/" + ws + "/commits");
    ASSERT_EQ(sent.size(), 2u);
    const json body_one = json::parse(sent[0].body);
    EXPECT_EQ(body_one["title"], "Board 2");
    EXPECT_EQ(body_one["commit_id"], "commit-1");
    EXPECT_EQ(body_one["expected_revision"], 0);
    EXPECT_FALSE(json::parse(sent[1].body).contains("title"));
    // The cache holds the committed copy.
    EXPECT_NE(cached().find("\"revision\":2"), std::string::npos);
    // A stale revision is the server's refusal.
    EXPECT_EQ(commit(ws, 0, record["document"], std::nullopt, "commit-3").rfind("error:", 0), 0u);
}

TEST_F(TeamWorkspaceCommands, RefusalsBeforeTheServerIsAsked) {
    const json doc = made("c-1")["document"];
    EXPECT_EQ(get("a/b"), error("Workspace ID contains unsafe path characters"));
    EXPECT_EQ(get(""), error("Workspace ID must be 1-128 characters"));
    EXPECT_EQ(commit("a/b", 0, doc), error("Workspace ID contains unsafe path characters"));
    EXPECT_EQ(commit("ws", 0, doc, std::nullopt, "c.1"), error("Workspace commit ID contains unsafe path characters"));
    EXPECT_EQ(commit(doc["workspaceId"], 0, doc, json("   ")), error("Workspace title must be non-blank"));
    const json base = {{"expectedProjectId", kProjectText}, {"workspaceId", "ws"}, {"commitId", "c"},
                       {"expectedRevision", 0}, {"document", doc}};
    json extra = base;
    extra["folder"] = "x";
    EXPECT_FALSE(tavik::json::from_value<CommitTeamWorkspaceRequest>(extra));
    EXPECT_TRUE(tavik::json::from_value<CommitTeamWorkspaceRequest>(base));
    EXPECT_TRUE(tavik::json::from_value<CommitTeamWorkspaceRequest>(
        json::array({kProjectText, "ws", "c", 0, nullptr, doc})));
    EXPECT_FALSE(tavik::json::from_value<CommitTeamWorkspaceRequest>(json::array({kProjectText, "ws", "c", 0, doc})));
    EXPECT_TRUE(requests("POST", "/v0/collab/projects/" + kProjectText + "/workspaces/ws/commits").empty());
}

TEST_F(TeamWorkspaceCommands, OfflineReadsComeFromTheCacheAndCommitsWaitInOrder) {
    const json record = made("c-1");
    const std::string ws = record["workspace_id"];
    ASSERT_EQ(answer_of(list())["source"], "server");
    unreachable("GET", "/v0/collab/projects/{}/workspaces/{}");
    const json offline_read = answer_of(get(ws));
    EXPECT_EQ(offline_read["source"], "cache");
    EXPECT_EQ(offline_read["workspace"]["workspace_id"], ws);
    unreachable("GET", "/v0/collab/projects/{}/workspaces");
    EXPECT_EQ(answer_of(list())["source"], "cache");

    unreachable("POST", "/v0/collab/projects/{}/workspaces/{}/commits");
    const json kept = answer_of(commit(ws, 0, renamed(record["document"], "Offline")));
    EXPECT_EQ(kept["pending_on_device"], true);
    const std::size_t taken = workspaces_->commits_taken();
    // The network is back, but an edit waits: this one goes behind it.
    const json behind = answer_of(commit(ws, 0, renamed(record["document"], "Later"), std::nullopt, "commit-2"));
    EXPECT_EQ(behind["pending_on_device"], true);
    EXPECT_EQ(behind["document"]["pages"][0]["title"], "Later");
    EXPECT_EQ(workspaces_->commits_taken(), taken);
    // Shown over a server read too.
    const json shown = answer_of(get(ws));
    EXPECT_EQ(shown["source"], "server");
    EXPECT_EQ(shown["workspace"]["pending_on_device"], true);
}

TEST_F(TeamWorkspaceCommands, OfflineWithoutACachedCopyFailsWithTheNetworkText) {
    unreachable("GET", "/v0/collab/projects/{}/workspaces/{}");
    const std::string shown = get("never-cached");
    EXPECT_EQ(shown.rfind("error:\"network error: ", 0), 0u) << shown;
}

TEST_F(TeamWorkspaceCommands, ProjectSyncedUnderAnotherAccountIsReadOnly) {
    const json record = made("c-1");
    const std::string ws = record["workspace_id"];
    synced_on(origin(), "acct-b");
    const std::string before = cached();
    EXPECT_EQ(answer_of(get(ws))["source"], "server-readonly");
    EXPECT_EQ(answer_of(list())["source"], "server-readonly");
    EXPECT_EQ(cached(), before);
    EXPECT_EQ(commit(ws, 0, record["document"]), error("Team Project has no credential-gated Project Sync authority"));
}

TEST_F(TeamWorkspaceCommands, AReadOvertakenByNewerAuthorityIsSuperseded) {
    const json record = made("c-1");
    const std::string ws = record["workspace_id"];
    const std::string before = cached();
    test::HttpReply slow;
    slow.status = 200;
    slow.content_type = "application/json";
    slow.body = record.dump();
    slow.delay = std::chrono::milliseconds(3000);
    stand_in_.script("GET", "/v0/collab/projects/{}/workspaces/{}", {slow});
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "project_workspace_get_team", json{{"expectedProjectId", kProjectText}, {"workspaceId", ws}}, "main", &app_,
        recorder)));
    const std::string path = "/v0/collab/projects/" + kProjectText + "/workspaces/" + ws;
    for (int i = 0; i < 3000 && requests("GET", path).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A newer authority step (another read, a sign-out) while the answer is on its way.
    project::project_sync::begin_team_authority_flight(kProject);
    EXPECT_EQ(ipc::testing::show(recorder.wait()),
              error("Team Workspace request was superseded by newer authority state"));
    EXPECT_EQ(cached(), before);
}

}  // namespace
}  // namespace tavik::commands::project_workspaces
