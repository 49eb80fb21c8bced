// Registering a saved workspace in the catalogue: after the Timeline
// authority, never an implicit relocation, refresh or adoption.

#include "persistence/save/save_registration.hpp"

#include <gtest/gtest.h>

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/save/save_token.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

class SaveRegistration : public testing::SaveCatalogFixture {
protected:
    Result<void> register_at(const fs::path& folder, const ProjectId& id = kId,
                             std::optional<std::string> canvas = std::nullopt,
                             const types::ProjectState* snapshot = nullptr) {
        const types::ProjectState& saved = snapshot ? *snapshot : project;
        auto plan = timeline_persistence(saved);
        EXPECT_TRUE(plan);
        return runtime::block_on(
            register_workspace_snapshot(plan->path_bindings, catalog, saved, folder, id, std::move(canvas)));
    }
    std::string project_row(const ProjectId& id = kId) {
        return sql("SELECT p.display_name, p.last_opened_at, l.path FROM projects p LEFT JOIN project_locations l "
                   "ON l.project_id = p.id WHERE p.id = '" + id.to_string() + "'");
    }
};

TEST_F(SaveRegistration, TheRevisionIsRecordedBeforeTheRegistration) {
    scratch.exec("UPDATE projects SET last_opened_at = '2001-01-01T00:00:00Z'");
    types::ProjectState saved = project;
    saved.project_info.name = "Film Final";
    saved.sequences[0].name = "Cut 2";
    runtime::block_on([&]() -> runtime::Task<void> {
        auto live = co_await window->project.project.write();
        *live = saved;
    }());

    auto plan = timeline_persistence(saved);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(runtime::block_on(
        persist_timeline_authority_before_materialization(*plan, saved, catalog, *window, ProjectSaveToken{}, kId)));
    // The revision is there while the project row still shows the old
    // registration: the files would be written between the two.
    EXPECT_EQ(timeline_revisions(), "0|\n1|timeline-snapshot-updated\n");
    EXPECT_EQ(sql("SELECT last_opened_at FROM projects"), "2001-01-01T00:00:00Z\n");

    auto r = register_at(root, kId, std::nullopt, &saved);
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string row = project_row();
    EXPECT_TRUE(row.starts_with("Film Final|")) << row;
    EXPECT_EQ(row.find("2001-01-01"), std::string::npos) << row;
    EXPECT_TRUE(row.ends_with("|" + fs::canonical(root).string() + "\n")) << row;
    EXPECT_EQ(timeline_revisions(), "0|\n1|timeline-snapshot-updated\n");
}

TEST_F(SaveRegistration, AProjectRegisteredElsewhereIsNeverMoved) {
    const std::string before = project_row();
    const std::string locations = sql("SELECT project_id, path FROM project_locations");

    // The registered folder still exists: a copy, refused as a duplicate.
    const fs::path copy = scratch.root() / "film copy";
    fs::create_directories(copy / ".tavik");
    auto duplicate = register_at(copy);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().code(), "ProjectLocationConflict");
    EXPECT_EQ(project_row(), before);

    // The registered folder is gone: still no move without the user's word.
    fs::rename(root, scratch.root() / "film moved");
    const fs::path moved = scratch.root() / "film moved";
    auto relocation = register_at(moved);
    ASSERT_FALSE(relocation);
    EXPECT_EQ(relocation.error().code(), "ProjectLocationConflict");
    EXPECT_EQ(sql("SELECT project_id, path FROM project_locations"), locations);
    EXPECT_EQ(project_row(), before);
}

TEST_F(SaveRegistration, AnUnknownProjectIsAdoptedAndABadCanvasWritesNothing) {
    const ProjectId other = *ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000cc");
    const fs::path folder = scratch.root() / "new film";
    fs::create_directories(folder / ".tavik");
    const std::string projects = sql("SELECT count(*) FROM projects");

    auto bad = register_at(folder, other, std::string("{not json"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "Serialization");
    EXPECT_EQ(sql("SELECT count(*) FROM projects"), projects);
    // A known project is not touched by a bad canvas either.
    scratch.exec("UPDATE projects SET last_opened_at = '2001-01-01T00:00:00Z'");
    ASSERT_FALSE(register_at(root, kId, std::string("[")));
    EXPECT_NE(project_row().find("2001-01-01"), std::string::npos);

    auto adopted = register_at(folder, other);
    ASSERT_TRUE(adopted) << adopted.error().to_string();
    EXPECT_EQ(sql("SELECT l.path, count(d.id) FROM project_locations l JOIN documents d ON d.project_id = "
                  "l.project_id AND d.kind = 'timeline' WHERE l.project_id = '" + other.to_string() + "'"),
              fs::canonical(folder).string() + "|1\n");
    // The next save of it refreshes that adoption rather than adopting again.
    auto again = register_at(folder, other);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(sql("SELECT count(*) FROM documents WHERE kind = 'timeline' AND project_id = '" + other.to_string() +
                  "'"),
              "1\n");
}

TEST_F(SaveRegistration, WithoutACatalogueTheReasonIsTheError) {
    const auto unavailable = state::LocalProjectCatalog::unavailable("disk on fire");
    auto plan = timeline_persistence(project);
    ASSERT_TRUE(plan);
    auto r = runtime::block_on(
        register_workspace_snapshot(plan->path_bindings, unavailable, project, root, kId, std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Project repository error: disk on fire");
}

}  // namespace
}  // namespace tavik::commands::project
