// The Project Sync status record: its status word and counts from the
// stored state and the overlay, the team checks that keep a team project
// from looking synced, the event sent only under the current flight, and
// get_project_sync_state as the page calls it.

#include "server/project_sync_status.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "commands/project/project_sync_commands.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::project_sync {
namespace {

namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

repo::ProjectSyncState synced_state(std::uint32_t pending = 0, std::uint32_t failed = 0,
                                    std::optional<std::string> last_error = std::nullopt) {
    return {ProjectId::random(), repo::ProjectSyncMode::synced("acc"), "https://s", pending, failed,
            std::move(last_error)};
}

TEST(ProjectSyncStatusRules, TheFirstRuleThatHoldsNamesTheMode) {
    struct Case {
        const char* name;
        repo::ProjectSyncState state;
        ProjectWideSync overlay;
        std::optional<std::string> failure;
        bool team_verified;
        const char* mode;
        std::optional<std::string> last_error;
        std::uint32_t pending;
        std::uint32_t failed;
    };
    ProjectWideSync timeline_error;
    timeline_error.timeline_error = "timeline refused";
    ProjectWideSync unsent_zero;
    unsent_zero.timeline_unsent = true;
    ProjectWideSync view_only;
    view_only.view_only = true;
    ProjectWideSync transfer_running;
    transfer_running.media_pass_running = true;
    ProjectWideSync media_error;
    media_error.media_error = "media pass";
    const repo::ProjectSyncState local{ProjectId::random(), repo::ProjectSyncMode::local_only(), std::nullopt, 0, 0,
                                       std::nullopt};
    const Case cases[] = {
        {"local-only keeps the failure text", local, {}, "boom", true, "local-only", "boom", 0, 0},
        {"conflict exactly", synced_state(), {}, "conflict", true, "conflict", "conflict", 0, 0},
        {"conflict in capitals is a failure", synced_state(), {}, "Conflict", true, "failed", "Conflict", 0, 0},
        {"conflict with a trailing space", synced_state(), {}, "conflict ", true, "failed", "conflict ", 0, 0},
        {"view-only before failed", synced_state(0, 2), view_only, std::nullopt, true, "view-only", std::nullopt, 0,
         2},
        {"stored error", synced_state(1, 0, "offline"), {}, std::nullopt, true, "failed", "offline", 1, 0},
        {"the given failure wins over the stored one", synced_state(0, 0, "offline"), {}, "server-mismatch", true,
         "failed", "server-mismatch", 0, 0},
        {"failed count alone", synced_state(0, 1), {}, std::nullopt, true, "failed", std::nullopt, 0, 1},
        {"timeline error alone", synced_state(), timeline_error, std::nullopt, true, "failed", "timeline refused", 0,
         1},
        {"media pass error", synced_state(), media_error, std::nullopt, true, "failed", "media pass", 0, 0},
        {"unsent timeline work with a count of 0", synced_state(), unsent_zero, std::nullopt, true, "pending",
         std::nullopt, 1, 0},
        {"transfer running", synced_state(), transfer_running, std::nullopt, true, "pending", std::nullopt, 0, 0},
        {"pending intents", synced_state(3), {}, std::nullopt, true, "pending", std::nullopt, 3, 0},
        {"synced", synced_state(), {}, std::nullopt, true, "synced", std::nullopt, 0, 0},
        {"synced team without verified scope", synced_state(), {}, std::nullopt, false, "failed",
         "authority-unverified", 0, 0},
        {"pending team is left pending", synced_state(2), {}, std::nullopt, false, "pending", std::nullopt, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSyncStatusInputs inputs{.state = c.state, .team_scope_verified = c.team_verified};
        inputs.overlay = c.overlay;
        const auto payload = compose_status(inputs, c.failure);
        EXPECT_EQ(payload.mode, c.mode);
        EXPECT_EQ(payload.last_error, c.last_error);
        EXPECT_EQ(payload.pending_changes, c.pending);
        EXPECT_EQ(payload.failed_changes, c.failed);
    }
}

TEST(ProjectSyncStatusRules, WaitingTeamEditsCountAsPendingAndRefusedOnesAsFailed) {
    const auto state = synced_state(1, 0);
    ProjectSyncStatusInputs inputs{.state = state};
    inputs.waiting_saves = 2;
    inputs.waiting_edits = {.waiting = 3, .refused = 1};
    inputs.overlay.unsent_edits = 4;
    inputs.overlay.timeline_unsent = true;
    inputs.overlay.media_outstanding = 5;
    const auto payload = compose_status(inputs, std::nullopt);
    EXPECT_EQ(payload.pending_changes, 1u + 2u + 3u + 4u + 5u);
    EXPECT_EQ(payload.failed_changes, 1u);
    EXPECT_EQ(payload.mode, "failed");
}

TEST(ProjectSyncStatusJson, OptionalMembersAppearOnlyWhenSet) {
    ProjectSyncStatusPayload payload;
    EXPECT_EQ(to_json(payload), (nlohmann::json{{"projectId", nullptr},
                                                {"mode", "local-only"},
                                                {"scope", "project-wide"},
                                                {"pendingChanges", 0},
                                                {"failedChanges", 0},
                                                {"lastError", nullptr},
                                                {"documentsChanged", false},
                                                {"authorityEpoch", nullptr}}));
    payload.transfer = nlohmann::json{{"direction", "up"}, {"done", 1}, {"total", 2}, {"current", nullptr}};
    payload.media["m1"] = nlohmann::json("uploading");
    payload.fonts_arriving = 2;
    payload.fonts_failed = 1;
    payload.authority_epoch = 7;
    const auto json = to_json(payload);
    EXPECT_EQ(json["transfer"]["total"], 2);
    EXPECT_EQ(json["media"], (nlohmann::json{{"m1", "uploading"}}));
    EXPECT_EQ(json["fontsArriving"], 2);
    EXPECT_EQ(json["fontsFailed"], 1);
    EXPECT_EQ(json["authorityEpoch"], 7);
}

TEST(ProjectSyncStatusRules, AFlushKeepsItsFailureOnlyWhileWorkRemains) {
    EXPECT_EQ(retained_flush_error(synced_state(0, 0, "offline"), "conflict"), std::nullopt);
    EXPECT_EQ(retained_flush_error(synced_state(1, 0, "offline"), "conflict"), "conflict");
    EXPECT_EQ(retained_flush_error(synced_state(0, 1, "offline"), std::nullopt), "offline");
}

// A catalogue of its own and a window, reached as the commands reach them.
class ProjectSyncStatusCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(
            state::LocalProjectCatalog::initialize(scratch_.path() / "data")));
        auto repository = state::LocalProjectCatalog::for_app(app_).repository();
        ASSERT_TRUE(repository) << repository.error();
        repository_ = *repository;
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    ProjectId register_project(std::optional<std::string> team = std::nullopt) {
        const ProjectId id = ProjectId::random();
        const auto folder = scratch_.path() / id.to_string();
        std::filesystem::create_directories(folder);
        types::project_model::ProjectRecord record{id, "Film", {}, {}, std::nullopt};
        EXPECT_TRUE(repository_->register_project(record, folder));
        if (team) {
            EXPECT_TRUE(repository_->classify_project_ownership(id, repo::CatalogProjectOwnership::unknown(),
                                                                repo::CatalogProjectOwnership::team(*team)));
        }
        return id;
    }
    void open(std::optional<ProjectId> id) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await state_->project.project_id.write();
            *slot = id;
        }());
    }
    Result<ProjectSyncStatusPayload> status(const ProjectId& id, std::optional<std::string> failure = std::nullopt) {
        return runtime::block_on(sync_status_for_project(app_, id, std::move(failure)));
    }
    std::string call(const std::string& command) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(command, nlohmann::json::object(), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    test::ScratchDir scratch_{"project-sync-status"};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
    std::shared_ptr<repo::SqliteProjectRepository> repository_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ProjectSyncStatusCatalog, PersonalAndUnknownProjectsAreNeverAuthorityUnverified) {
    const ProjectId id = register_project();
    repo::SqliteProjectSync sync(repository_);
    ASSERT_TRUE(sync.set_project_sync_mode(id, repo::ProjectSyncMode::synced("acc"), "https://s"));
    const auto payload = status(id);
    ASSERT_TRUE(payload) << payload.error().to_string();
    // Enabling queues the settings document, so the project is pending,
    // never held back for a team authority it does not have.
    EXPECT_EQ(payload->mode, "pending");
    EXPECT_EQ(payload->last_error, std::nullopt);
}

TEST_F(ProjectSyncStatusCatalog, ATeamProjectWithoutSyncedStateWaitsForActivation) {
    const ProjectId id = register_project("team-1");
    auto payload = status(id);
    ASSERT_TRUE(payload) << payload.error().to_string();
    EXPECT_EQ(payload->mode, "failed");
    EXPECT_EQ(payload->last_error, "activation-required");
    EXPECT_EQ(payload->authority_epoch, std::nullopt);

    clear_team_authority_verification(id);
    payload = status(id, "offline");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->last_error, "offline");
    EXPECT_EQ(payload->authority_epoch, 1u);
}

TEST_F(ProjectSyncStatusCatalog, ASyncedTeamProjectWithoutItsSettingsHeadIsAuthorityUnverified) {
    const ProjectId id = register_project("team-1");
    repo::SqliteProjectSync sync(repository_);
    ASSERT_TRUE(sync.set_project_sync_mode(id, repo::ProjectSyncMode::synced("acc"), "https://s"));
    // Even a verified flight does not stand in for the stored head and the
    // cached collection.
    const std::uint64_t epoch = begin_team_authority_flight(id);
    ASSERT_TRUE(mark_team_authority_verified_if_current(id, epoch, "acc", "https://s"));
    const auto payload = status(id);
    ASSERT_TRUE(payload) << payload.error().to_string();
    EXPECT_EQ(payload->mode, "failed");
    EXPECT_EQ(payload->last_error, "authority-unverified");
    EXPECT_EQ(payload->authority_epoch, epoch);
}

TEST_F(ProjectSyncStatusCatalog, AnUnregisteredProjectIsAnError) {
    const ProjectId id = ProjectId::random();
    repo::ProjectSyncState state{id, repo::ProjectSyncMode::synced("acc"), "https://s", 0, 0, std::nullopt};
    const auto payload = verified_payload(repository_, state, std::nullopt);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().to_json(),
              (nlohmann::json{{"code", "ProjectRepository"}, {"details", "project " + id.to_string() + " is not registered"}}));
}

TEST_F(ProjectSyncStatusCatalog, TheEventIsSentOnlyUnderTheCurrentFlight) {
    const ProjectId id = register_project("team-1");
    ProjectSyncStatusPayload payload;
    payload.project_id = id;
    EXPECT_EQ(emit_status_if_current_team_authority(app_, id, 0, payload), std::nullopt);
    const std::uint64_t stale = begin_team_authority_flight(id);
    const std::uint64_t current = begin_team_authority_flight(id);
    EXPECT_EQ(emit_status_if_current_team_authority(app_, id, stale, payload), std::nullopt);
    EXPECT_TRUE(app_.emitted().empty());
    const auto sent = emit_status_if_current_team_authority(app_, id, current, payload);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->authority_epoch, current);
    ASSERT_EQ(app_.emitted().size(), 1u);
    EXPECT_EQ(app_.emitted()[0].event, "project-sync-state-changed");
    EXPECT_EQ(app_.emitted()[0].payload["authorityEpoch"], current);
}

TEST_F(ProjectSyncStatusCatalog, AFailureOfAStaleFlightOrAnotherProjectSendsNothing) {
    const ProjectId id = register_project("team-1");
    const std::uint64_t epoch = begin_team_authority_flight(id);
    // Another project is open: the flight is invalidated, nothing is sent.
    open(register_project());
    auto sent = runtime::block_on(emit_project_sync_failure_for_project(app_, *state_, id, epoch, "offline"));
    EXPECT_EQ(sent, std::nullopt);
    EXPECT_FALSE(team_authority_flight_is_current(id, epoch));

    open(id);
    const std::uint64_t again = *current_team_authority_epoch(id);
    sent = runtime::block_on(emit_project_sync_failure_for_project(app_, *state_, id, again, "offline"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->last_error, "offline");
    EXPECT_EQ(sent->authority_epoch, again + 1);
    // The stale epoch falls back to the plain status, without the failure.
    const auto current = runtime::block_on(team_failure_status_or_current(app_, *state_, id, again, "offline"));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->last_error, "activation-required");
}

TEST_F(ProjectSyncStatusCatalog, GetProjectSyncStateAnswersTheWindowsStatus) {
    ASSERT_TRUE(register_project_sync_commands(dispatcher_));
    const nlohmann::json no_project{{"projectId", nullptr},  {"mode", "local-only"},    {"scope", "project-wide"},
                                    {"pendingChanges", 0},   {"failedChanges", 0},      {"lastError", nullptr},
                                    {"documentsChanged", false}, {"authorityEpoch", nullptr}};
    EXPECT_EQ(call("get_project_sync_state"), "json:" + no_project.dump());
    const ProjectId id = register_project("team-1");
    open(id);
    const auto answer = call("get_project_sync_state");
    EXPECT_NE(answer.find("\"activation-required\""), std::string::npos) << answer;
    open(ProjectId::random());
    EXPECT_EQ(call("get_project_sync_state").rfind("error:{\"code\":\"ProjectRepository\"", 0), 0u);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
