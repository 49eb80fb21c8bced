// The media catalogue command through the dispatcher on a real catalogue:
// its rows as the page reads them, the project checks that come first, and
// an unavailable catalogue. What a refresh observes and writes is tested
// with the repository (state/local_project_repository/media_catalog_test).

#include "commands/media_catalog.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::commands::media_catalog {
namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

const ProjectId kProject = *ProjectId::parse("5a0c2e1f-3b4d-4e6f-8a9b-0c1d2e3f4a5b");

class MediaCatalogStatus : public ::testing::Test {
protected:
    void SetUp() override {
        catalog_ = state::LocalProjectCatalog::initialize(dir_.path() / "data");
        ASSERT_TRUE(catalog_.available());
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_)));
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(register_commands(dispatcher_));
        types::project_model::ProjectRecord record;
        record.id = kProject;
        record.display_name = "Film";
        fs::create_directories(dir_.path() / "film");
        ASSERT_TRUE((*catalog_.repository())->register_project(record, dir_.path() / "film"));
        set_project(kProject);
    }

    void set_project(std::optional<ProjectId> id) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto current = co_await state_->project.project_id.write();
            *current = id;
        }());
    }
    std::string call(const std::string& expected) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("media_catalog_status", nlohmann::json{{"expectedProjectId", expected}},
                                                               "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string sql(const std::string& statements) {
        return test::sqlite_cli(dir_.path() / "data" / "projects.sqlite3", statements).value_or("<sqlite3 failed>");
    }

    test::ScratchDir dir_{"media-catalog-status"};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("not yet");
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(MediaCatalogStatus, AnswersTheProjectsRowsByName) {
    EXPECT_EQ(call(kProject.to_string()), "json:[]");
    const std::string p = kProject.to_string();
    // One remembered external drive and the system volume, rows written as a
    // refresh leaves them.
    EXPECT_EQ(sql("INSERT INTO media_volumes(volume_id, project_id, kind, portable_key, label, created_at, updated_at) "
                  "VALUES ('v1', '" + p + "', 'external', 'key-1', 'Drive', 'now', 'now'), ('v2', '" + p +
                  "', 'system', 'key-2', NULL, 'now', 'now');"
                  "INSERT INTO media_volume_mounts(portable_key, mount_path, state) VALUES ('key-1', '/media/u/Drive', "
                  "'offline');"
                  "INSERT INTO media_files(media_id, project_id, volume_id, relative_path, path_fold, display_name, "
                  "state, created_at, updated_at) VALUES "
                  "('m2', '" + p + "', 'v1', 'Clips/b.mov', 'clips/b.mov', 'b.mov', 'offline', 'now', 'now'), "
                  "('m1', '" + p + "', 'v2', 'home/u/a.mov', 'home/u/a.mov', 'a.mov', 'missing', 'now', 'now');"),
              "");
    const auto rows = nlohmann::json::parse(call(p).substr(5));
    EXPECT_EQ(rows, nlohmann::json::parse(R"([
        {"mediaId":"m1","displayName":"a.mov","relativePath":"home/u/a.mov","state":"missing","volumeLabel":null,"mountPath":null},
        {"mediaId":"m2","displayName":"b.mov","relativePath":"Clips/b.mov","state":"offline","volumeLabel":"Drive","mountPath":"/media/u/Drive"}
    ])"));
}

TEST_F(MediaCatalogStatus, TheWindowMustShowTheExpectedProject) {
    EXPECT_EQ(call("not-a-uuid"), "error:\"expected Project ID is invalid\"");
    const std::string changed = "error:\"active Project changed while Production Tracking was running\"";
    EXPECT_EQ(call("00000000-0000-4000-8000-000000000001"), changed);
    set_project(std::nullopt);
    EXPECT_EQ(call(kProject.to_string()), changed);
}

TEST_F(MediaCatalogStatus, AnUnavailableCatalogueAnswersItsReason) {
    // The data folder cannot be made, so the catalogue cannot be recovered.
    std::ofstream(dir_.path() / "not-a-folder") << "x";
    test::ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "not-a-folder").string());
    ipc::testing::FakeApp app;
    ASSERT_TRUE(app.managed().manage(
        std::make_shared<state::LocalProjectCatalogSlot>(state::LocalProjectCatalog::unavailable("disk was away"))));
    ASSERT_TRUE(app.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
    ipc::testing::Recorder recorder;
    EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("media_catalog_status",
                                                           nlohmann::json{{"expectedProjectId", kProject.to_string()}}, "main", &app,
                                                           recorder)));
    const std::string got = ipc::testing::show(recorder.wait());
    EXPECT_TRUE(got.starts_with("error:\"")) << got;
}

}  // namespace
}  // namespace tavik::commands::media_catalog
