// A team project's Project Sync, from its binding to the flush's team
// branch: an unbound project bound and flushed in one call, the binding's
// refusals, a pending bootstrap finished (and one whose team id is no path
// segment refused before any request), the server's settings taken over
// and marked for the next save (also from a second member on another
// device), a merge acknowledged by a superseded flush still installed into
// the window, a member rebound only
// with the server's consent, a settings document with a wrong hash, an
// intent queued during the settings read, a superseded activation,
// the waiting team edits' codes, a collection entry that fails the whole
// refresh, a run whose flight was superseded, and binding runs ordered by
// the project's ordering lock.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_offline.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_flush.hpp"
#include "persistence/sync/project_sync_team_authority.hpp"
#include "persistence/sync/project_sync_team_bootstrap.hpp"
#include "persistence/sync/project_sync_team_lifecycle.hpp"
#include "persistence/sync/project_sync_team_settings.hpp"
#include "persistence/sync/team_authority_order.hpp"
#include "server/project_sync.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "state/project_sessions.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;
namespace fs = std::filesystem;
namespace team_offline = commands::project_workspaces_team_offline;
namespace production_offline = commands::project_production_offline;

class TeamProjectSync : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = kProject;
        }());
        // The team's settings document as team creation leaves it locally.
        ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::local_only(), std::nullopt));
        const types::ProjectState project = window_project();
        ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(repository(), project, kProject, "test"));
        catalog_.make_team_owned("team-1");
        put_team("team-1", "ready", "edit");
        stand_in_.add_route("GET", "/v0/collab/projects/{}/workspaces", [this](const test::HttpRequest&) {
            std::lock_guard held(collection_lock_);
            return test::json_reply(200, collection_);
        });
        team_offline::testing::script_waiting_edits({});
        production_offline::testing::script_waiting_edits({});
    }
    void TearDown() override {
        stand_in_.on_request({});
        team_offline::testing::script_waiting_edits({});
        production_offline::testing::script_waiting_edits({});
        SyncedCatalog::TearDown();
    }

    types::ProjectState window_project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto project = co_await window_->project.project.read();
            co_return *project;
        }());
    }
    void put_team(const std::string& team, const std::string& sync_state, const std::string& access) {
        test::StandInTeamProject record;
        record.project_id = kProjectText;
        record.team_id = team;
        record.name = "Canvas";
        record.sync_state = sync_state;
        record.access = access;
        stand_in_.put_team_project(record);
    }
    fs::path folder() const { return catalog_.data_dir().parent_path() / "project"; }
    json link(const std::optional<std::string>& origin, const std::optional<std::string>& account,
              const std::optional<std::string>& bootstrap = std::nullopt) const {
        json server = {{"project_id", kProjectText}, {"last_synced_at", nullptr}, {"ownership_kind", "team"},
                       {"team_id", "team-1"}};
        if (origin) server["server_origin"] = *origin;
        if (account) server["account_id"] = *account;
        if (bootstrap) server["bootstrap_state"] = *bootstrap;
        return server;
    }
    void write_link(const json& server) {
        fs::create_directories(folder() / ".tavik");
        std::ofstream(folder() / ".tavik" / "meta.json")
            << json{{"version", 3}, {"project_id", kProjectText}, {"server", server}}.dump();
    }
    json link_on_disk() const {
        std::ifstream in(folder() / ".tavik" / "meta.json");
        return json::parse(in)["server"];
    }
    void write_canvas(const json& canvas) {
        fs::create_directories(folder() / ".tavik" / "ai-studio");
        std::ofstream(folder() / ".tavik" / "ai-studio" / "space-graph.json") << canvas.dump();
    }
    // The server's settings document: the local one, or the local one
    // renamed by another member at revision 1.
    void put_server_settings(const std::optional<std::string>& renamed = std::nullopt) {
        const auto settings = local(DocumentKind::ProjectSettings, "");
        json state = settings.state;
        std::string hash = settings.content_hash;
        if (renamed) {
            state["name"] = *renamed;
            hash = repo::state_content_hash(state).value();
        }
        documents_->put(kProjectText, "project-settings", std::nullopt,
                        {{"document_id", settings.document_id.to_string()}, {"revision", renamed ? 1 : 0},
                         {"schema_version", 1}, {"state", state}, {"content_hash", hash}});
    }
    // A team project already bound on this device.
    void bind_directly() {
        ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), bearer_.base_url));
        write_link(link(bearer_.base_url, std::string("acct-a"), std::string("ready")));
        put_server_settings();
    }
    std::string flush_answer() { return call("flush_project_sync"); }
    json flush() {
        const std::string answer = flush_answer();
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json();
    }
    std::size_t status_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "project-sync-state-changed";
        return n;
    }
    std::size_t requests_to(std::string_view method, std::string_view tail) const {
        std::size_t n = 0;
        for (const auto& r : stand_in_.recorded()) n += r.method == method && r.path.ends_with(tail);
        return n;
    }
    static bool no_failure(const json& status) { return !status.contains("lastError") || status["lastError"].is_null(); }
    std::optional<json> cached_collection() const {
        auto cached = repo::cached_team_workspace_collection(*repository(), kProject, "acct-a", "team-1",
                                                             bearer_.base_url);
        EXPECT_TRUE(cached);
        return cached ? *cached : std::nullopt;
    }
    void set_collection(json collection) {
        std::lock_guard held(collection_lock_);
        collection_ = std::move(collection);
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
    std::mutex collection_lock_;
    json collection_ = json::array();
};

TEST_F(TeamProjectSync, AnUnboundTeamProjectIsBoundThenFlushed) {
    write_link(link(std::nullopt, std::nullopt));
    set_collection(json::array({{{"project_id", kProjectText}, {"authority", "team-remote"},
                                 {"workspace_id", "ws-1"}, {"owner_team_id", "team-1"}}}));
    const json status = flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_TRUE(no_failure(status)) << status.dump();

    const json recorded = link_on_disk();
    EXPECT_EQ(recorded["server_origin"], bearer_.base_url);
    EXPECT_EQ(recorded["account_id"], "acct-a");
    EXPECT_EQ(recorded["bootstrap_state"], "ready");
    EXPECT_EQ(requests_to("GET", "/sync-binding"), 1u);
    // The team's settings document was seeded from the local one.
    EXPECT_EQ(documents_->document(kProjectText, "project-settings", std::nullopt)["content_hash"],
              local(DocumentKind::ProjectSettings, "").content_hash);
    auto cached = cached_collection();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), 1u);
}

TEST_F(TeamProjectSync, TheBindingRefusesWhatItCannotTrust) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    const std::string base = bearer_.base_url;
    const Case cases[] = {
        {"another server realm", [&] { write_link(link(std::string("http://127.0.0.1:9"), std::string("acct-a"))); },
         "Team workspace belongs to a different server realm"},
        {"no server account", [&] { write_link(link(base, std::nullopt)); }, "Team workspace has no server account"},
        {"pending for another account", [&] { write_link(link(base, std::string("acct-b"), std::string("pending"))); },
         "Team workspace belongs to a different server account"},
        {"view access",
         [&] {
             write_link(link(std::nullopt, std::nullopt));
             put_team("team-1", "ready", "view");
         },
         "current account cannot edit this Team project"},
        {"another team",
         [&] {
             write_link(link(std::nullopt, std::nullopt));
             put_team("team-2", "ready", "manage");
         },
         "current account cannot edit this Team project"},
        {"no link", [&] { fs::remove(folder() / ".tavik" / "meta.json"); },
         "Team workspace has no durable Project Sync binding"},
        {"a team id that is no path segment",
         [&] {
             json unsafe = link(base, std::string("acct-a"), std::string("pending"));
             unsafe["team_id"] = "../../x";
             write_link(unsafe);
         },
         "Team workspace ownership is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_team("team-1", "ready", "edit");
        c.arrange();
        EXPECT_EQ(flush_answer(),
                  "error:" + TavikError::edit_rejected("server-rebind-required: " + std::string(c.reason)).to_json().dump());
        auto state = sync().project_sync_state(kProject);
        EXPECT_FALSE(state) << "a refused binding leaves the project unbound";
    }
}

TEST_F(TeamProjectSync, APendingBootstrapIsFinishedAndTheLinkReady) {
    put_team("team-1", "pending", "manage");
    write_link(link(bearer_.base_url, std::string("acct-a"), std::string("pending")));
    write_canvas({{"version", 2}, {"tabs", json::array()}});
    EXPECT_EQ(flush_answer(), "error:" + TavikError(error_kind::ProjectCorrupted{
                                             "pending Team bootstrap has an invalid Canvas document"})
                                             .to_json()
                                             .dump());
    EXPECT_EQ(link_on_disk()["bootstrap_state"], "pending");
    EXPECT_EQ(stand_in_.team_project(kProjectText)->sync_state, "pending");

    write_canvas({{"version", 3}, {"tabs", json::array()}});
    const json status = flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(link_on_disk()["bootstrap_state"], "ready");
    EXPECT_EQ(stand_in_.team_project(kProjectText)->sync_state, "ready");
    EXPECT_EQ(json::parse(stand_in_.team_project(kProjectText)->canvas)["version"], 3);
    EXPECT_EQ(requests_to("GET", "/sync-binding"), 0u) << "a pending project is not on the server yet";
}

// The bootstrap's team id comes from the folder's meta.json, which may have
// been copied or unpacked from anywhere: one that is not a single path
// segment never reaches the authenticated bootstrap request.
TEST_F(TeamProjectSync, APendingBootstrapWithAnUnsafeTeamIdSendsNothing) {
    put_team("team-1", "pending", "manage");
    write_canvas({{"version", 3}, {"tabs", json::array()}});
    for (const char* team : {"../../x", "a?b=", "a#", ".."}) {
        SCOPED_TRACE(team);
        json unsafe = link(bearer_.base_url, std::string("acct-a"), std::string("pending"));
        unsafe["team_id"] = team;
        write_link(unsafe);
        stand_in_.clear_requests();
        auto resumed = runtime::block_on(resume_pending_owned_team_bootstrap(
            repository(), *window_, *client(), bearer_, kProject, begin_team_authority_flight(kProject)));
        ASSERT_FALSE(resumed);
        ASSERT_NE(resumed.error().error(), nullptr);
        EXPECT_EQ(*resumed.error().error(), TavikError(error_kind::ProjectRepository{
                                                "pending Team bootstrap has no durable team identity"}))
            << resumed.error().error()->to_string();
        EXPECT_EQ(requests_to("POST", "/bootstrap"), 0u);
        EXPECT_TRUE(stand_in_.recorded().empty());
        EXPECT_EQ(link_on_disk()["bootstrap_state"], "pending");
    }
    EXPECT_EQ(stand_in_.team_project(kProjectText)->sync_state, "pending");
}

// Settings merged after a refusal and acknowledged by a flush whose flight
// was superseded meanwhile: the catalogue holds the merge, so the window
// must too, or its next settings edit sends the older settings back.
TEST_F(TeamProjectSync, AMergeAcknowledgedByASupersededFlushReachesTheWindow) {
    bind_directly();
    ASSERT_TRUE(no_failure(flush())) << "in step: both sides agree on revision 0";
    // Another member renamed the project while this one changed the frame
    // rate: the queued commit is refused and merged with the rename.
    put_server_settings(std::string("Team Cut"));
    types::ProjectState edited = window_project();
    edited.project_settings.default_fps = 50.0;
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await window_->project.project.write();
        project->project_settings.default_fps = 50.0;
    }());
    ASSERT_TRUE(queue_team_project_settings(catalog_.catalog(), kProject, edited, "frame rate"));
    std::atomic<std::size_t> writes_seen = 0;  // counted on the stand-in's thread
    stand_in_.on_request([&](const test::HttpRequest& request) {
        if (request.method != "GET" && request.path.find("/documents/") != std::string::npos && ++writes_seen == 2) {
            begin_team_authority_flight(kProject);
        }
    });
    const std::size_t events = status_events();
    const json status = flush();
    stand_in_.on_request({});
    std::string sent_log;
    for (const auto& r : stand_in_.recorded()) sent_log += r.method + " " + r.path + " " + r.body.substr(0, 300) + "\n";
    ASSERT_GE(writes_seen.load(), 2u) << "the refused commit and the merged one were sent\n" << sent_log;
    EXPECT_EQ(status_events(), events) << status.dump();
    const auto settings = local(DocumentKind::ProjectSettings, "");
    ASSERT_EQ(settings.state["name"], "Team Cut") << settings.state.dump() << "\n" << sent_log;
    ASSERT_EQ(settings.state["settings"]["default_fps"], 50.0) << settings.state.dump();
    const types::ProjectState window = window_project();
    EXPECT_EQ(window.project_info.name, "Team Cut");
    EXPECT_EQ(window.project_settings.default_fps, 50.0);
    EXPECT_TRUE(runtime::block_on(window_->project.dirty->marks()).project_header);
}

TEST_F(TeamProjectSync, AnotherMembersSettingsAreTakenOver) {
    bind_directly();
    put_server_settings(std::string("Team Cut"));
    runtime::block_on(window_->project.dirty->clear());
    const json status = flush();
    EXPECT_TRUE(no_failure(status)) << status.dump();
    EXPECT_EQ(status["documentsChanged"], true) << status.dump();
    EXPECT_EQ(app_.emitted().back().payload, status);
    EXPECT_EQ(window_project().project_info.name, "Team Cut");
    // Marked for the next save: a window closed without another edit must
    // not leave the project file with the settings the team replaced.
    const auto marks = runtime::block_on(window_->project.dirty->marks());
    EXPECT_TRUE(marks.project_header);
    EXPECT_TRUE(marks.meta);
    const auto settings = local(DocumentKind::ProjectSettings, "");
    EXPECT_EQ(settings.content_hash,
              documents_->document(kProjectText, "project-settings", std::nullopt)["content_hash"]);
    EXPECT_TRUE(intents().empty());
    // In step now: the next flush changes nothing.
    EXPECT_EQ(flush()["documentsChanged"], false);
}

TEST_F(TeamProjectSync, WaitingTeamEditCodesInTheFlush) {
    struct Case {
        const char* name;
        std::optional<std::string> workspaces;
        std::optional<std::string> production;
        const char* failure;  // empty: none
        std::size_t production_calls;
        bool reconciled;
    };
    const Case cases[] = {
        {"workspaces offline", std::string("offline"), std::nullopt, "offline", 0, false},
        {"workspaces view-only", std::string("view-only"), std::nullopt, "", 1, true},
        {"production offline", std::nullopt, std::string("offline"), "offline", 1, false},
        {"production view-only", std::nullopt, std::string("view-only"), "", 1, true},
        {"nothing waiting", std::nullopt, std::nullopt, "", 1, true},
    };
    bind_directly();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        team_offline::testing::script_waiting_edits([&] { return c.workspaces; });
        production_offline::testing::script_waiting_edits([&] { return c.production; });
        stand_in_.clear_requests();
        const json status = flush();
        if (std::string_view(c.failure).empty()) {
            EXPECT_TRUE(no_failure(status)) << status.dump();
        } else {
            EXPECT_EQ(status["lastError"], c.failure) << status.dump();
        }
        EXPECT_EQ(team_offline::testing::waiting_edit_calls(), 1u);
        EXPECT_EQ(production_offline::testing::waiting_edit_calls(), c.production_calls);
        EXPECT_EQ(requests_to("GET", "/documents/project-settings"), c.reconciled ? 1u : 0u);
        EXPECT_EQ(requests_to("GET", "/workspaces"), c.reconciled ? 1u : 0u);
    }
}

TEST_F(TeamProjectSync, AnEntryOfAnotherTeamOrProjectRefreshesNothing) {
    bind_directly();
    ASSERT_TRUE(no_failure(flush()));
    ASSERT_EQ(cached_collection(), json::array());
    struct Case {
        const char* name;
        json entry;
        const char* failure;
    };
    const Case cases[] = {
        {"another team",
         {{"project_id", kProjectText}, {"authority", "team-remote"}, {"workspace_id", "ws-1"}, {"owner_team_id", "team-2"}},
         "server Workspace owner Team differs from the local Project owner"},
        {"another project",
         {{"project_id", "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa"}, {"authority", "team-remote"}, {"workspace_id", "ws-1"},
          {"owner_team_id", "team-1"}},
         "server returned a Workspace for another Project"},
        {"personal", {{"project_id", kProjectText}, {"authority", "personal"}, {"workspace_id", "ws-1"}, {"owner_team_id", "team-1"}},
         "server returned a non-team Workspace"},
    };
    const json good = {{"project_id", kProjectText}, {"authority", "team-remote"}, {"workspace_id", "ws-0"},
                       {"owner_team_id", "team-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_collection(json::array({good, c.entry}));
        const json status = flush();
        EXPECT_EQ(status["lastError"], c.failure) << status.dump();
        EXPECT_EQ(cached_collection(), json::array()) << "the earlier list stays";
    }
    set_collection(json::object());
    EXPECT_EQ(flush()["lastError"], "server Workspace list must be an array");
}

TEST_F(TeamProjectSync, ASupersededFlushWritesAndSendsNothing) {
    bind_directly();
    put_server_settings(std::string("Team Cut"));
    const std::string before_hash = local(DocumentKind::ProjectSettings, "").content_hash;
    // Another team operation begins its flight while this flush waits on
    // the server's settings.
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.method == "GET" && request.path.ends_with("/documents/project-settings")) {
            begin_team_authority_flight(kProject);
        }
    });
    const std::size_t events = status_events();
    const json status = flush();
    stand_in_.on_request({});
    EXPECT_EQ(status_events(), events) << "a superseded run sends no status";
    EXPECT_EQ(local(DocumentKind::ProjectSettings, "").content_hash, before_hash);
    EXPECT_EQ(window_project().project_info.name, "Canvas");
    EXPECT_EQ(status["documentsChanged"], false) << status.dump();
}

// A binding whose flight a flush queued before it on the window's mutex
// has already superseded: nothing of it reaches the folder, the catalogue
// or the server.
TEST_F(TeamProjectSync, ASupersededBindingWritesNothing) {
    write_link(link(std::nullopt, std::nullopt));
    const std::string before_hash = local(DocumentKind::ProjectSettings, "").content_hash;
    const std::uint64_t stale = begin_team_authority_flight(kProject);
    begin_team_authority_flight(kProject);
    auto bound = runtime::block_on(
        configure_team_project_sync_inner(app_, *window_, *client(), kProject, bearer_, stale));
    ASSERT_FALSE(bound);
    EXPECT_TRUE(bound.error().is_stale());
    const json recorded = link_on_disk();
    EXPECT_FALSE(recorded.contains("server_origin")) << recorded.dump();
    EXPECT_FALSE(recorded.contains("account_id")) << recorded.dump();
    EXPECT_EQ(requests_to("GET", "/sync-binding"), 0u);
    EXPECT_EQ(local(DocumentKind::ProjectSettings, "").content_hash, before_hash);
    auto state = sync().project_sync_state(kProject);
    EXPECT_FALSE(state && state->mode.synced() != nullptr) << "the catalogue was not bound";
}

// A flush superseded while its outbox is sent stops there: the waiting
// team edits are not sent and no status goes out for it.
TEST_F(TeamProjectSync, AFlushSupersededDuringItsOutboxStopsThere) {
    bind_directly();
    types::ProjectState edited = window_project();
    edited.project_info.name = "Queued Cut";
    ASSERT_TRUE(queue_team_project_settings(catalog_.catalog(), kProject, edited, "renamed"));
    team_offline::testing::script_waiting_edits({});
    production_offline::testing::script_waiting_edits({});
    std::size_t writes_seen = 0;
    stand_in_.on_request([&](const test::HttpRequest& request) {
        if (request.method != "GET" && request.path.find("/documents/") != std::string::npos) {
            ++writes_seen;
            begin_team_authority_flight(kProject);
        }
    });
    const std::size_t events = status_events();
    const json status = flush();
    stand_in_.on_request({});
    ASSERT_GT(writes_seen, 0u) << "the outbox sent the queued settings";
    EXPECT_EQ(team_offline::testing::waiting_edit_calls(), 0u);
    EXPECT_EQ(production_offline::testing::waiting_edit_calls(), 0u);
    EXPECT_EQ(requests_to("GET", "/workspaces"), 0u);
    EXPECT_EQ(status_events(), events) << status.dump();
}

// Another member signed in on this device takes the project over only when
// the server lets that member edit this team's project.
TEST_F(TeamProjectSync, AnotherMemberIsReboundOnlyWithTheServersConsent) {
    struct Case {
        const char* name;
        const char* team;
        const char* access;
    };
    const Case cases[] = {
        {"view-only member", "team-1", "view"},
        {"project now owned by another team", "team-2", "edit"},
    };
    bind_directly();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_team(c.team, "ready", c.access);
        ASSERT_TRUE(
            sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-old"), bearer_.base_url));
        const json status = flush();
        EXPECT_EQ(status["lastError"], "account-mismatch") << status.dump();
        auto state = sync().project_sync_state(kProject);
        ASSERT_TRUE(state);
        ASSERT_NE(state->mode.synced(), nullptr);
        EXPECT_EQ(state->mode.synced()->account_id, "acct-old");
    }
}

// A server document whose hash is not its state's hash is refused whole:
// stored, it would make every later comparison wrong.
TEST_F(TeamProjectSync, ASettingsDocumentWithAWrongHashIsRefused) {
    bind_directly();
    const auto settings = local(DocumentKind::ProjectSettings, "");
    json renamed = settings.state;
    renamed["name"] = "Team Cut";
    json other = settings.state;
    other["name"] = "Something Else";
    const std::string other_hash = repo::state_content_hash(other).value();
    struct Case {
        const char* name;
        std::string hash;
    };
    const Case cases[] = {
        {"the local hash over another state", settings.content_hash},
        {"a third state's hash", other_hash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        documents_->put(kProjectText, "project-settings", std::nullopt,
                        {{"document_id", settings.document_id.to_string()}, {"revision", 3}, {"schema_version", 1},
                         {"state", renamed}, {"content_hash", c.hash}});
        auto taken = runtime::block_on(reconcile_team_remote_project_settings(
            repository(), *window_, kProject, *client(), bearer_, begin_team_authority_flight(kProject)));
        ASSERT_FALSE(taken);
        ASSERT_NE(taken.error().error(), nullptr);
        EXPECT_EQ(*taken.error().error(), TavikError::io("Server returned an invalid Project settings document"));
        EXPECT_EQ(local(DocumentKind::ProjectSettings, "").content_hash, settings.content_hash);
        EXPECT_EQ(window_project().project_info.name, "Canvas");
        auto head = sync().project_sync_head(kProject, settings.document_id);
        ASSERT_TRUE(head);
        EXPECT_FALSE(*head && (*head)->remote_revision_number == RevisionNumber{3});
    }
}

// An intent queued while the server's settings were on their way, without
// moving the document, still goes first: taking the server's copy would
// discard it.
TEST_F(TeamProjectSync, AnIntentQueuedDuringTheSettingsReadIsKept) {
    bind_directly();
    put_server_settings(std::string("Team Cut"));
    const auto settings = local(DocumentKind::ProjectSettings, "");
    stand_in_.on_request([&](const test::HttpRequest& request) {
        if (request.method != "GET" || !request.path.ends_with("/documents/project-settings")) return;
        EXPECT_TRUE(sync().record_project_settings_conflict(kProject, settings, "acct-a", bearer_.base_url,
                                                            settings.revision));
    });
    auto taken = runtime::block_on(reconcile_team_remote_project_settings(
        repository(), *window_, kProject, *client(), bearer_, begin_team_authority_flight(kProject)));
    stand_in_.on_request({});
    ASSERT_TRUE(taken) << (taken.error().error() ? taken.error().error()->to_string() : "");
    EXPECT_FALSE(*taken);
    EXPECT_EQ(window_project().project_info.name, "Canvas");
    auto listed = sync().list_project_sync_intents(kProject, 100);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

// Activation's failure is shown only while its run is still the current
// one: a run begun meanwhile owns the page's status.
TEST_F(TeamProjectSync, ASupersededActivationShowsNoFailure) {
    bind_directly();
    put_team("team-1", "ready", "view");
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.path.ends_with("/sync-binding")) begin_team_authority_flight(kProject);
    });
    const std::size_t events = status_events();
    const std::string answer = call("activate_project_sync");
    stand_in_.on_request({});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(status_events(), events) << answer;
    const json status = json::parse(answer.substr(5));
    EXPECT_TRUE(no_failure(status) || status["lastError"] != "server-rebind-required") << answer;
}

TEST_F(TeamProjectSync, BindingWaitsForTheProjectsOrderingLock) {
    write_link(link(std::nullopt, std::nullopt));
    auto held = runtime::block_on(team_authority_order::lock(kProject));
    ASSERT_TRUE(held);
    auto flushed = std::async(std::launch::async, [&] { return flush_answer(); });
    while (team_authority_order::testing::waiting(kProject) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(requests_to("GET", "/sync-binding"), 0u) << "nothing of the binding runs before the lock is free";
    held->release();
    const std::string answer = flushed.get();
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(json::parse(answer.substr(5))["mode"], "synced");
    EXPECT_EQ(requests_to("GET", "/sync-binding"), 1u);
}

// The team's settings step alone, inside a flight of its own.
TEST_F(TeamProjectSync, TheSettingsStepOnItsOwn) {
    bind_directly();
    auto reconcile = [&](std::uint64_t epoch) {
        return runtime::block_on(reconcile_team_remote_project_settings(repository(), *window_, kProject, *client(),
                                                                        bearer_, epoch));
    };
    const std::string settings_path = "/v0/collab/projects/" + kProjectText + "/documents/project-settings";

    // Equal content with an older head: only the head moves.
    put_server_settings();
    auto equal_server = documents_->document(kProjectText, "project-settings", std::nullopt);
    equal_server["revision"] = 4;
    documents_->put(kProjectText, "project-settings", std::nullopt, equal_server);
    runtime::block_on(window_->project.dirty->clear());
    auto same = reconcile(begin_team_authority_flight(kProject));
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    EXPECT_EQ(runtime::block_on(window_->project.dirty->marks()), state::DirtyFiles::Marks{})
        << "equal content leaves the project files alone";
    const auto settings = local(DocumentKind::ProjectSettings, "");
    auto head = sync().project_sync_head(kProject, settings.document_id);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number, RevisionNumber{4});

    // The server's 404 is no reason to create anything.
    stand_in_.script("GET", settings_path, {test::json_reply(404, {{"detail", "gone"}})});
    auto missing = reconcile(begin_team_authority_flight(kProject));
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().error(), nullptr);
    EXPECT_TRUE(missing.error().error()->to_string().find("Could not refresh Team Project: ") != std::string::npos)
        << missing.error().error()->to_string();

    // No answer, or a flight superseded while the server answered (even
    // with an error): offline, then stale.
    stand_in_.script("GET", settings_path, {test::json_reply(429, {{"detail", "slow"}})});
    auto slow = reconcile(begin_team_authority_flight(kProject));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is_offline());
    stand_in_.script("GET", settings_path, {test::json_reply(500, {{"detail", "boom"}})});
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.path.ends_with("/documents/project-settings")) begin_team_authority_flight(kProject);
    });
    auto superseded = reconcile(begin_team_authority_flight(kProject));
    stand_in_.on_request({});
    ASSERT_FALSE(superseded);
    EXPECT_TRUE(superseded.error().is_stale());

    // A local settings edit during the read: the conflict, nothing taken.
    put_server_settings(std::string("Team Cut"));
    stand_in_.on_request([&](const test::HttpRequest& request) {
        if (!request.path.ends_with("/documents/project-settings")) return;
        types::ProjectState edited = window_project();
        edited.project_info.name = "Local Cut";
        EXPECT_TRUE(queue_team_project_settings(catalog_.catalog(), kProject, edited, "renamed"));
    });
    auto raced = reconcile(begin_team_authority_flight(kProject));
    stand_in_.on_request({});
    ASSERT_FALSE(raced);
    ASSERT_NE(raced.error().error(), nullptr);
    EXPECT_EQ(*raced.error().error(),
              TavikError(error_kind::ProjectRepository{
                  "Project Sync conflict: Team Project settings cache changed during server refresh"}));
    EXPECT_EQ(window_project().project_info.name, "Canvas");

    // That edit now waits in the outbox: the server is not asked.
    stand_in_.clear_requests();
    auto waiting = reconcile(begin_team_authority_flight(kProject));
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(*waiting);
    EXPECT_EQ(requests_to("GET", "/documents/project-settings"), 0u);
}

TEST_F(TeamProjectSync, TheWorkspaceListStepOnItsOwn) {
    bind_directly();
    auto refresh = [&](std::uint64_t epoch) {
        return runtime::block_on(refresh_team_workspace_collection(repository(), *client(), bearer_, *window_,
                                                                   "team-1", kProject, epoch));
    };
    EXPECT_EQ(refresh(begin_team_authority_flight(kProject)), std::nullopt);
    EXPECT_EQ(cached_collection(), json::array());

    const std::string list_path = "/v0/collab/projects/" + kProjectText + "/workspaces";
    stand_in_.script("GET", list_path, {test::json_reply(429, {{"detail", "slow"}})});
    EXPECT_EQ(refresh(begin_team_authority_flight(kProject)), "offline");

    // Another account signs in while the list is on its way.
    set_collection(json::array({{{"project_id", kProjectText}, {"authority", "team-remote"},
                                 {"workspace_id", "ws-1"}, {"owner_team_id", "team-1"}}}));
    stand_in_.on_request([&](const test::HttpRequest& request) {
        if (request.path.ends_with("/workspaces")) {
            stand_in_.add_account("tok-b", "acct-b");
            client_->set_access_token(std::string("tok-b"));
            client_->bump_auth_epoch();
        }
    });
    EXPECT_EQ(refresh(begin_team_authority_flight(kProject)), "account-or-project-mismatch");
    stand_in_.on_request({});
    EXPECT_EQ(cached_collection(), json::array()) << "nothing of that answer was stored";
    sign_in();
    auto again = runtime::block_on(client_->capture_account_bearer("en"));
    ASSERT_TRUE(again) << again.error().to_string();
    bearer_ = *again;

    // A flight begun during the request wins.
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.path.ends_with("/workspaces")) begin_team_authority_flight(kProject);
    });
    EXPECT_EQ(refresh(begin_team_authority_flight(kProject)), "authority-flight-superseded");
    stand_in_.on_request({});
    EXPECT_EQ(cached_collection(), json::array());
}

TEST_F(TeamProjectSync, AnotherMemberSignedInRebindsTheTeamProject) {
    bind_directly();
    ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-old"), bearer_.base_url));
    const json status = flush();
    EXPECT_TRUE(no_failure(status)) << status.dump();
    auto state = sync().project_sync_state(kProject);
    ASSERT_TRUE(state);
    ASSERT_NE(state->mode.synced(), nullptr);
    EXPECT_EQ(state->mode.synced()->account_id, "acct-a");
}

TEST_F(TeamProjectSync, ActivationChecksTheBindingAgainAndShowsWhatStopsIt) {
    bind_directly();
    std::string answer = call("activate_project_sync");
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(json::parse(answer.substr(5))["mode"], "synced") << answer;
    EXPECT_EQ(requests_to("GET", "/sync-binding"), 1u);

    // A catalogue bound to another server is not rebound behind the user.
    ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), "http://127.0.0.1:9"));
    answer = call("activate_project_sync");
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const json status = json::parse(answer.substr(5));
    EXPECT_NE(status["lastError"].get<std::string>().find(
                  "Project Sync is bound to a different server; automatic Team activation cannot rebind it"),
              std::string::npos)
        << answer;
}

// A second member of the team on another device: its own catalogue, window,
// client and account, meeting the first at the one stand-in.
struct TeamMemberDevice {
    TeamMemberDevice(platform::AppHandle& member_app, canvas_history_testing::CanvasHistoryCatalog& history,
                     std::shared_ptr<server::TavikServerClient> member_client)
        : app(member_app), catalog(history.catalog()), folder(history.data_dir().parent_path() / "project"),
          client(std::move(member_client)) {
        app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
        state::manage_project_sessions(app.managed(), sessions);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window->project.project_id.write();
            *slot = kProject;
        }());
        auto repository = catalog.repository().value();
        auto project = runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto held = co_await window->project.project.read();
            co_return *held;
        }());
        EXPECT_TRUE(project_sync_catalog::persist_project_settings_authority(repository, project, kProject, "test"));
        history.make_team_owned("team-1");
        fs::create_directories(folder / ".tavik");
        std::ofstream(folder / ".tavik" / "meta.json")
            << json{{"version", 3},
                    {"project_id", kProjectText},
                    {"server",
                     {{"project_id", kProjectText}, {"last_synced_at", nullptr}, {"ownership_kind", "team"},
                      {"team_id", "team-1"}}}}
                   .dump();
    }
    json flush() {
        auto status = runtime::block_on(flush_project_sync_inner(app, *window, *client));
        EXPECT_TRUE(status) << status.error().to_string();
        return status ? to_json(*status) : json();
    }
    std::string project_name() {
        return runtime::block_on([&]() -> runtime::Task<std::string> {
            auto project = co_await window->project.project.read();
            co_return project->project_info.name;
        }());
    }

    platform::AppHandle& app;
    state::LocalProjectCatalog catalog;
    fs::path folder;
    std::shared_ptr<server::TavikServerClient> client;
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(window);
};

TEST_F(TeamProjectSync, OneMembersSettingsEditReachesTheOtherMember) {
    write_link(link(std::nullopt, std::nullopt));
    ASSERT_EQ(flush()["mode"], "synced");

    canvas_history_testing::CanvasHistoryCatalog b_history("team-member-b");
    ipc::testing::FakeApp b_app;
    auto b_client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
    ASSERT_TRUE(b_client);
    auto b_shared = std::make_shared<server::TavikServerClient>(std::move(*b_client));
    stand_in_.add_account("tok-b", "acct-b");
    b_shared->set_access_token(std::string("tok-b"));
    ASSERT_TRUE(b_app.managed().manage(b_shared));
    TeamMemberDevice b(b_app, b_history, b_shared);
    json joined = b.flush();
    ASSERT_EQ(joined["mode"], "synced") << joined.dump();

    // The first member renames the project; its flush sends the change.
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await window_->project.project.write();
        project->project_info.name = "Team Cut";
    }());
    ASSERT_TRUE(queue_team_project_settings(catalog_.catalog(), kProject, window_project(), "renamed"));
    const json sent = flush();
    EXPECT_TRUE(no_failure(sent)) << sent.dump();
    EXPECT_EQ(documents_->document(kProjectText, "project-settings", std::nullopt)["state"]["name"], "Team Cut");

    const json taken = b.flush();
    EXPECT_TRUE(no_failure(taken)) << taken.dump();
    EXPECT_EQ(taken["documentsChanged"], true) << taken.dump();
    EXPECT_EQ(b.project_name(), "Team Cut");
    ASSERT_FALSE(b_app.emitted().empty());
    EXPECT_EQ(b_app.emitted().back().event, "project-sync-state-changed");
    EXPECT_EQ(b_app.emitted().back().payload, taken);
    auto b_settings = repo::load_project_document_by_key(*b.catalog.repository().value(), kProject,
                                                         DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(b_settings && *b_settings);
    EXPECT_EQ((*b_settings)->content_hash,
              documents_->document(kProjectText, "project-settings", std::nullopt)["content_hash"]);
    // Written on the team's behalf, and nothing left to send from B.
    const std::string last_operation = tavik::test::sqlite_cli(
        b_history.data_dir() / "projects.sqlite3",
        "SELECT actor_id, actor_kind, device_id, json_extract(payload_json, '$.kind') FROM operations o "
        "JOIN documents d ON d.id = o.document_id WHERE d.kind = 'project-settings' "
        "ORDER BY o.committed_at DESC, o.rowid DESC LIMIT 1;")
                                           .value_or("(sqlite3 failed)");
    EXPECT_EQ(last_operation, "project-sync|system|server|team-project-settings.refreshed\n");
    EXPECT_EQ(tavik::test::sqlite_cli(b_history.data_dir() / "projects.sqlite3",
                                      "SELECT count(*) FROM project_sync_outbox;")
                  .value_or("(sqlite3 failed)"),
              "0\n");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
