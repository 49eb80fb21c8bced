// Deciding a conflict on projects saved in their own folders, between two
// devices of one account that meet at one stand-in: for the Timeline,
// keeping the local one commits it on top of the server's and using the
// server's installs it, either way with the agreed head recorded and the
// conflict cleared; for the settings, the server's copy is installed and
// saved. Both devices run in this process, whose credential folder is one:
// each device's head files are swapped in for its own turns.

#include "persistence/sync/project_sync_conflict_resolution_timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/project/new_open_create.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/sync/project_sync_conflict_resolution.hpp"
#include "persistence/sync/project_sync_flush.hpp"
#include "persistence/sync/project_sync_media.hpp"
#include "persistence/sync/project_sync_timeline_checkpoint.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_live.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "persistence/sync/project_sync_timeline_schema.hpp"
#include "persistence/sync/project_sync_timeline_wire.hpp"
#include "server/project_sync.hpp"
#include "server/token_store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_action.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/product_server/sync_document_routes.hpp"
#include "support/product_server/timeline_document_routes.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/document.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_conflict {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace timeline_document = project_sync_timeline_document;
using nlohmann::json;
using types::project_model::ProjectId;

const ProjectId kDecidedProject = *ProjectId::parse("7a7a7a7a-0000-4000-8000-0000000000dc");

std::string decided_hash(const json& value) { return timeline_document::document_hash(value).value(); }

void swap_decided_timeline_files(const fs::path& from, const fs::path& to) {
    fs::create_directories(from);
    fs::create_directories(to);
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.path().filename().string().starts_with("project-sync-timeline-")) found.push_back(entry.path());
    }
    for (const fs::path& file : found) fs::rename(file, to / file.filename());
}

// Background flushes started by the decision are left out: the turns here
// are the test's own.
runtime::Task<void> no_background_flush(platform::AppHandle&, state::app::AppState&) { co_return; }

struct TimelineDecider {
    TimelineDecider(const std::string& name, const TimelineDecider* from, const std::string& base_url)
        : scratch("decide-" + name) {
        EXPECT_EQ(scratch.open_error(), "");
        root = scratch.root() / "film";
        types::ProjectState project;
        if (from == nullptr) {
            auto seeded = runtime::block_on(build_seeded_project_with_id_and_server(
                root, "Film", std::nullopt, kDecidedProject.to_string(), std::nullopt));
            EXPECT_TRUE(seeded) << seeded.error().to_string();
            if (seeded) project = *seeded;
        } else {
            fs::copy(from->root, root, fs::copy_options::recursive);
            auto read = bridge::workspace_to_project(root);
            EXPECT_TRUE(read) << read.error().display();
            if (read) project = *read;
        }
        project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        auto adoption = runtime::block_on(
            build_workspace_adoption_with_canvas(std::nullopt, kDecidedProject.uuid(), root, project));
        EXPECT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = repo::CatalogProjectOwnership::personal();
        EXPECT_TRUE(scratch.repo().adopt_workspace(*adoption));
        catalog = state::LocalProjectCatalog::initialize(scratch.root() / "data");
        EXPECT_TRUE(catalog.available());
        app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
        state::manage_project_sessions(app.managed(), sessions);
        auto made = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
        EXPECT_TRUE(made);
        client = std::make_shared<server::TavikServerClient>(std::move(*made));
        client->set_access_token("tok-a");
        app.managed().manage(client);
        auto captured = runtime::block_on(client->capture_account_bearer("en"));
        EXPECT_TRUE(captured) << captured.error().to_string();
        if (captured) bearer = *captured;
        repo::SqliteProjectSync sync(catalog.repository().value());
        auto set =
            sync.set_project_sync_mode(kDecidedProject, repo::ProjectSyncMode::synced(bearer.user_id), bearer.base_url);
        EXPECT_TRUE(set) << set.error().to_string();
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto live = co_await window->project.project.write();
                *live = project;
            }
            {
                auto id = co_await window->project.project_id.write();
                *id = kDecidedProject;
            }
            co_await window->project.install_storage_mode(state::app::ProjectStorageMode::InlineWorkspace);
        }());
    }

    fs::path credentials() const { return server::token_store::sibling_path("x")->parent_path(); }
    project_sync_timeline_overlay::TimelineOutcome turn() {
        swap_decided_timeline_files(own_files, credentials());
        auto outcome = runtime::block_on(project_sync_timeline_live::run(app, *window, *client, bearer, kDecidedProject));
        (void)project_sync_timeline_overlay::note_timeline_outcome(kDecidedProject, outcome);
        swap_decided_timeline_files(credentials(), own_files);
        return outcome;
    }
    // The decision as the page asks for it; its status or {"error": text}.
    json decide(const std::string& strategy) {
        swap_decided_timeline_files(own_files, credentials());
        auto status = runtime::block_on(resolve_project_sync_conflict_inner(app, sessions->main(), *client, strategy,
                                                                            kDecidedProject.to_string()));
        for (int i = 0; i < 30000 && project_sync_media::pass_in_flight(kDecidedProject.uuid()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        swap_decided_timeline_files(credentials(), own_files);
        if (!status) return json{{"error", status.error().to_string()}};
        return project_sync::to_json(*status);
    }
    void rename_first(const std::string& name) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window->project.project.write();
            live->sequences.front().name = name;
            window->project.timeline_journal()->push(*live, live->sequences.front().id,
                                                     state::timeline_action::Rename{name});
        }());
        auto recorded = runtime::block_on([&]() -> runtime::Task<Result<void>> {
            auto lifecycle = co_await window->project.lifecycle->lock();
            co_return co_await project_sync_timeline_checkpoint::record_synced_checkpoint(app, *window, catalog,
                                                                                         kDecidedProject);
        }());
        EXPECT_TRUE(recorded) << recorded.error().to_string();
    }
    types::ProjectState project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto live = co_await window->project.project.read();
            co_return *live;
        }());
    }
    std::string first_name() { return project().sequences.front().name; }
    std::string hash() { return decided_hash(timeline_document::portable_timeline_document(project()).value()); }

    state::local_project_repository::test::ScratchRepository scratch;
    fs::path root;
    fs::path own_files = scratch.root() / "credentials";
    ipc::testing::FakeApp app;
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::unavailable("unset");
    std::shared_ptr<server::TavikServerClient> client;
    server::AccountBearer bearer;
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Film");
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(window);
};

class TimelineDecision : public ::testing::Test {
protected:
    void SetUp() override {
        project_sync::install_project_sync_flush(&no_background_flush);
        server::token_store::set_credential_dir(nullptr);
        auto credentials = server::token_store::sibling_path("x");
        ASSERT_TRUE(credentials);
        fs::create_directories(credentials->parent_path());
        swap_decided_timeline_files(credentials->parent_path(), scratch_.path() / "stale");
        stand_in_.add_account("tok-a", "acct-a");
        // The timeline's own routes come last and so take its paths.
        documents_ = test::StandInSyncDocuments::install(stand_in_);
        documents_->check_hashes_with([](const json& state) { return repo::state_content_hash(state).value(); });
        timeline_ = test::StandInTimelineDocuments::install(stand_in_);
        timeline_->check_hashes_with(&decided_hash);
        timeline_->require_operation_schema(project_sync_timeline_schema::timeline_edit_schema_hash());
        a_ = std::make_unique<TimelineDecider>("a", nullptr, stand_in_.base_url());
        b_ = std::make_unique<TimelineDecider>("b", a_.get(), stand_in_.base_url());
        const json first = project_sync_timeline_wire::upgraded(
            timeline_document::portable_timeline_document(a_->project()).value());
        timeline_->put(kDecidedProject.to_string(), {{"document_id", "22222222-2222-4222-8222-2222222222dc"},
                                                     {"revision", 0},
                                                     {"schema_version", 1},
                                                     {"state", first},
                                                     {"content_hash", decided_hash(first)}});
        ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
        ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    }
    void TearDown() override {
        project_sync::install_project_sync_flush(&project_sync::run_one_project_sync_flush);
        project_sync::update_overlay(kDecidedProject, [](project_sync::ProjectWideSync& entry) { entry = {}; });
    }
    // A renamed and sent it; B renamed too, and the live sync holds B in
    // conflict.
    void diverged() {
        a_->rename_first("Cut on A");
        ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
        ASSERT_EQ(commits(), 1u);
        b_->rename_first("Cut on B");
        project_sync::update_overlay(kDecidedProject,
                                     [](project_sync::ProjectWideSync& entry) { entry.timeline_error = "conflict"; });
    }
    std::size_t commits() const { return timeline_->accepted_commits(kDecidedProject.to_string()).size(); }
    std::string server_hash() const {
        return timeline_->document(kDecidedProject.to_string())["content_hash"].get<std::string>();
    }
    static bool conflict_cleared() {
        auto overlay = project_sync_timeline_overlay::project_wide_overlay(kDecidedProject);
        return !overlay || !overlay->timeline_error;
    }

    test::ScratchDir scratch_{"timeline-decision"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ProductServerStandIn stand_in_;
    std::shared_ptr<test::StandInTimelineDocuments> timeline_;
    std::shared_ptr<test::StandInSyncDocuments> documents_;
    std::unique_ptr<TimelineDecider> a_;
    std::unique_ptr<TimelineDecider> b_;
};

TEST_F(TimelineDecision, UseRemoteInstallsTheServersTimeline) {
    diverged();
    json status = b_->decide("use-remote");
    ASSERT_FALSE(status.contains("error")) << status.dump();
    EXPECT_EQ(b_->first_name(), "Cut on A");
    EXPECT_EQ(b_->hash(), server_hash());
    EXPECT_EQ(commits(), 1u);
    EXPECT_TRUE(conflict_cleared());
    // The decision's status went to the page.
    const auto& sent = b_->app.emitted();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& e) {
        return e.event == "project-sync-state-changed" && e.payload == status;
    }));
    // The recorded head is the agreed one: the next turn sends nothing.
    ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(b_->first_name(), "Cut on A");
}

TEST_F(TimelineDecision, KeepLocalCommitsTheLocalTimelineOverTheServers) {
    diverged();
    json status = b_->decide("keep-local");
    ASSERT_FALSE(status.contains("error")) << status.dump();
    EXPECT_EQ(commits(), 2u);
    EXPECT_EQ(b_->first_name(), "Cut on B");
    EXPECT_EQ(b_->hash(), server_hash());
    EXPECT_TRUE(conflict_cleared());
    ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(a_->first_name(), "Cut on B");
    ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(commits(), 2u);
}

TEST_F(TimelineDecision, KeepLocalSendsNothingWhenTheServerHoldsTheLocalTimeline) {
    project_sync::update_overlay(kDecidedProject,
                                 [](project_sync::ProjectWideSync& entry) { entry.timeline_error = "conflict"; });
    json status = b_->decide("keep-local");
    ASSERT_FALSE(status.contains("error")) << status.dump();
    EXPECT_EQ(commits(), 0u);
    EXPECT_TRUE(conflict_cleared());
}

// The settings side on a project that is saved to its folder: the server's
// settings are installed, saved, and the refused local commit is dropped.
TEST_F(TimelineDecision, UseRemoteSettingsInstallsAndSavesTheServersCopy) {
    auto repository = b_->catalog.repository().value();
    ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(repository, b_->project(), kDecidedProject,
                                                                         "test.seed"));
    auto loaded = repo::load_project_document_by_key(*repository, kDecidedProject,
                                                     types::project_model::DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(loaded && *loaded);
    json state = (*loaded)->state;
    state["name"] = "Named on the server";
    documents_->put(kDecidedProject.to_string(), "project-settings", std::nullopt,
                    {{"document_id", (*loaded)->document_id.to_string()},
                     {"project_id", kDecidedProject.to_string()},
                     {"revision", 3},
                     {"schema_version", 1},
                     {"state", state},
                     {"content_hash", repo::state_content_hash(state).value()}});
    runtime::block_on([&]() -> runtime::Task<void> {
        auto live = co_await b_->window->project.project.write();
        live->project_info.name = "Named on B";
        live->is_dirty = false;  // saved, as the settings commit below records
        co_await b_->window->project.dirty->clear();
    }());
    auto stored = project_sync_catalog::persist_project_settings_authority(repository, b_->project(), kDecidedProject,
                                                                           "test.edit");
    ASSERT_TRUE(stored) << stored.error().to_string();
    auto listed = repo::SqliteProjectSync(repository).list_project_sync_intents(kDecidedProject, 100);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    ASSERT_TRUE(repo::update_intent(*repository, listed->front().intent_id, listed->front().account_id, "failed",
                                    "conflict", true));

    json status = b_->decide("use-remote");
    ASSERT_FALSE(status.contains("error")) << status.dump();
    EXPECT_FALSE(status["documentsChanged"].get<bool>());
    EXPECT_EQ(b_->project().project_info.name, "Named on the server");
    EXPECT_FALSE(b_->project().is_dirty);
    auto after = repo::SqliteProjectSync(repository).list_project_sync_intents(kDecidedProject, 100);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    auto read = bridge::workspace_to_project(b_->root);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->project_info.name, "Named on the server");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_conflict
