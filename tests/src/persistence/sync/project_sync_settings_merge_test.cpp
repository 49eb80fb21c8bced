// Installing the settings document as it now stands into the window's open
// project after a merge rewrote it: only into this project, only when it
// changes something, device-local settings kept, and the files that carry
// the settings marked for the next save.

#include "persistence/sync/project_sync_settings_merge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_catalog.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_settings_merge {
namespace {

namespace repo = state::local_project_repository;
using canvas_history_testing::kProject;
using nlohmann::json;
using types::project_model::DocumentKind;

class InstallIntoLive : public ::testing::Test {
protected:
    void SetUp() override {
        set_active(kProject);
        types::ProjectState p = project();
        p.project_settings.scratch_disk_path = "/scratch/here";
        p.project_settings.color.ocio_config_path = "/here.ocio";
        replace(p);
        ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(catalog_.repository(), p, kProject,
                                                                             "project-sync.flush"));
    }
    void set_active(std::optional<types::project_model::ProjectId> id) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await state_->project.project_id.write();
            *slot = id;
        }());
    }
    types::ProjectState project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto held = co_await state_->project.project.read();
            co_return *held;
        }());
    }
    void replace(types::ProjectState p) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto held = co_await state_->project.project.write();
            *held = std::move(p);
        }());
    }
    // The stored settings rewritten as a merge would leave them.
    void store(const json& state) {
        auto current = repo::load_project_document_by_key(*catalog_.repository(), kProject,
                                                           DocumentKind::ProjectSettings, "");
        ASSERT_TRUE(current && *current);
        auto prepared = project_sync_catalog::prepare_project_settings_commit(
            **current, state, project_sync_catalog::settings_content_hash(state).value(), "project-settings.merged");
        ASSERT_TRUE(repo::commit_document(*catalog_.repository(), prepared.request));
    }
    json stored() {
        auto current = repo::load_project_document_by_key(*catalog_.repository(), kProject,
                                                           DocumentKind::ProjectSettings, "");
        return current && *current ? (*current)->state : json();
    }
    Result<bool> install() {
        return runtime::block_on(install_settings_into_live(catalog_.repository(), *state_, kProject));
    }
    state::DirtyFiles::Marks marks() { return runtime::block_on(state_->project.dirty->marks()); }

    canvas_history_testing::CanvasHistoryCatalog catalog_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
};

TEST_F(InstallIntoLive, AChangedDocumentReachesTheOpenProjectAndMarksItsFiles) {
    json merged = stored();
    merged["name"] = "Film (merged)";
    merged["settings"]["default_fps"] = 50.0;
    store(merged);
    const auto before = project();
    ASSERT_TRUE(install().value());
    const auto after = project();
    EXPECT_EQ(after.project_info.name, "Film (merged)");
    EXPECT_EQ(after.project_settings.default_fps, 50.0);
    EXPECT_EQ(after.project_settings.scratch_disk_path, "/scratch/here");
    EXPECT_EQ(after.project_settings.color.ocio_config_path, "/here.ocio");
    EXPECT_EQ(after.project_settings.proxy_profile, before.project_settings.proxy_profile);
    EXPECT_GE(after.project_info.modified_at, before.project_info.modified_at);
    EXPECT_TRUE(marks().project_header);
    EXPECT_TRUE(marks().meta);
}

TEST_F(InstallIntoLive, NothingChangesWithoutADifferenceOrForAnotherProject) {
    const auto before = project();
    EXPECT_FALSE(install().value());
    EXPECT_EQ(project().project_info.modified_at, before.project_info.modified_at);
    EXPECT_FALSE(marks().project_header);

    json merged = stored();
    merged["name"] = "Elsewhere";
    store(merged);
    set_active(types::project_model::ProjectId::random());
    EXPECT_FALSE(install().value());
    set_active(std::nullopt);
    EXPECT_FALSE(install().value());
    EXPECT_EQ(project().project_info.name, "Film");
    EXPECT_FALSE(marks().meta);
}

TEST_F(InstallIntoLive, AStateOfAnotherProjectIsRefused) {
    json foreign = stored();
    foreign["projectId"] = types::project_model::ProjectId::random().to_string();
    foreign["name"] = "Not ours";
    store(foreign);
    const auto refused = install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Project repository error: Synced Project settings belong to another Project");
    EXPECT_EQ(project().project_info.name, "Film");
    EXPECT_FALSE(marks().project_header);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_settings_merge
