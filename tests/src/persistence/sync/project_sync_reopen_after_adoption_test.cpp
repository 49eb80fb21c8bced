// Opening a project whose catalogue took the server's settings (use-remote)
// while its file still holds the older ones, as a crash between that commit
// and the save leaves it: the open shows the catalogue's settings and stores
// nothing of the file's, so no later flush or save can send them back.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/new_open.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_conflict_resolution_settings.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;

types::ProjectState window_project(state::app::AppState& state) {
    return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
        auto project = co_await s.project.project.read();
        co_return *project;
    }(state));
}

TEST(ReopenAfterAdoption, TheCataloguesSettingsAreShownAndNothingOfTheFileIsStored) {
    test::ScratchDir scratch("reopen-adoption");
    test::ScopedEnv project_home("TAVIK_PROJECT_HOME_OVERRIDE", (scratch.path() / "managed").string());
    const fs::path data_home = scratch.path() / "profile";
    test::ScopedEnv xdg("XDG_DATA_HOME", data_home.string());
    ipc::testing::FakeApp app;
    state::register_local_project_catalog(app);
    auto window = state::app::testing::make_main_state();
    auto sessions = std::make_shared<state::ProjectSessions>(window);
    state::manage_project_sessions(app.managed(), sessions);
    const fs::path root = scratch.path() / "Adopted";
    fs::create_directories(root);
    const auto open = [&] {
        auto opened = runtime::block_on(open_project_path_with_policy(app, window, root.string(), std::nullopt,
                                                                      std::nullopt, OpenPolicy::Replace));
        EXPECT_TRUE(opened && *opened) << (opened ? std::string("declined") : opened.error().to_string());
    };
    open();
    const types::ProjectState before = window_project(*window);
    ASSERT_TRUE(before.project_info.file_path);
    const ProjectId id = *runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::optional<ProjectId>> {
        auto held = co_await s.project.project_id.read();
        co_return *held;
    }(*window));

    auto repository = state::LocalProjectCatalog::for_app(app).repository().value();
    server::AccountBearer bearer{"acct-a", "tok-a", "http://127.0.0.1:9", 1};
    ASSERT_TRUE(repo::SqliteProjectSync(repository).set_project_sync_mode(id, repo::ProjectSyncMode::synced("acct-a"),
                                                                         std::string_view(bearer.base_url)));
    ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(repository, before, id, "test.seed"));
    auto local = repo::load_project_document_by_key(*repository, id, DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(local && *local);

    // The decision's commit, as use-remote makes it; the save never follows.
    types::ProjectState on_server = before;
    on_server.project_info.name = "Named on the server";
    on_server.project_settings.default_sequence_width = 1280;
    server::project_documents::ProjectDocumentSnapshot server_copy;
    server_copy.document_id = (*local)->document_id.to_string();
    server_copy.project_id = id.to_string();
    server_copy.revision = 7;
    server_copy.state = project_sync_catalog::portable_project_settings_state(on_server, id);
    server_copy.content_hash = project_sync_catalog::settings_content_hash(server_copy.state).value();
    auto prepared = project_sync_conflict::prepare_remote_project_settings(id, server_copy, before);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    auto committed = project_sync_conflict::commit_remote_project_settings(repository, bearer, **local, server_copy,
                                                                          *prepared);
    ASSERT_TRUE(committed) << committed.error().to_string();
    auto adopted = repo::load_project_document_by_key(*repository, id, DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(adopted && *adopted);

    open();
    const types::ProjectState reopened = window_project(*window);
    EXPECT_EQ(reopened.project_info.name, "Named on the server");
    EXPECT_EQ(reopened.project_settings.default_sequence_width, 1280u);
    auto after = repo::load_project_document_by_key(*repository, id, DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->revision, (*adopted)->revision);
    EXPECT_EQ((*after)->content_hash, server_copy.content_hash);
    EXPECT_EQ(test::sqlite_cli(data_home / "tavik" / "projects.sqlite3", "SELECT count(*) FROM project_sync_outbox;")
                  .value_or("sqlite3 did not run"),
              "0\n");
}

}  // namespace
}  // namespace tavik::commands::project
