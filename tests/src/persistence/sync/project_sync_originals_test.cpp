// Whether the catalogue says a project is synced, as the collaboration
// session and the media commands ask it.

#include "server/project_sync_originals.hpp"

#include <gtest/gtest.h>

#include "collab/media/sync_keys.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "state/local_project_catalog.hpp"

namespace tavik::commands::project::project_sync_originals {
namespace {

namespace repo = state::local_project_repository;
using testing::synced_catalog_names::kProject;
using testing::synced_catalog_names::kProjectText;

class ProjectSyncRecord : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
    }
};

TEST_F(ProjectSyncRecord, ASyncedProjectIsSyncedAndOwnsItsFolder) {
    EXPECT_TRUE(is_synced(app_, kProject.uuid()));
    EXPECT_TRUE(collab_media::project_sync_owns_the_tree(app_, kProjectText));
    // Unknown projects, texts that are no ids and local-only projects are not.
    const auto other = utils::Uuid::v4();
    EXPECT_FALSE(is_synced(app_, other));
    EXPECT_FALSE(collab_media::project_sync_owns_the_tree(app_, other.to_string()));
    EXPECT_FALSE(collab_media::project_sync_owns_the_tree(app_, "not an id"));
    ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode{repo::project_sync_mode::LocalOnly{}},
                                             std::nullopt));
    EXPECT_FALSE(is_synced(app_, kProject.uuid()));
    EXPECT_FALSE(collab_media::project_sync_owns_the_tree(app_, kProjectText));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_originals
