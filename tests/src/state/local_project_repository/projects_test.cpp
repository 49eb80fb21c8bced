// The project catalogue: registering folders, the verdicts of the location
// check, relocation, listing, forgetting, path bindings and ownership.

#include <gtest/gtest.h>

#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::state::local_project_repository {
namespace {

namespace fs = std::filesystem;
namespace lr = location_registration;
using types::project_model::ProjectId;
using types::project_model::ProjectRecord;

class Projects : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = initialize_sqlite(scratch_.path() / "data");
        ASSERT_TRUE(opened) << opened.error().to_string();
        repo_ = *opened;
    }

    fs::path folder(const std::string& name) {
        auto path = scratch_.path() / name;
        fs::create_directories(path);
        return fs::canonical(path);
    }

    static ProjectRecord record(const ProjectId& id, const std::string& name, int opened_second) {
        using namespace std::chrono;
        ProjectRecord r;
        r.id = id;
        r.display_name = name;
        r.created_at = json::UtcDateTime(seconds(1'700'000'000));
        r.modified_at = json::UtcDateTime(seconds(1'700'000'000 + opened_second));
        r.last_opened_at = json::UtcDateTime(seconds(1'700'000'000 + opened_second) + milliseconds(250));
        return r;
    }

    static std::string text(const RepositoryResult<LocationRegistration>& r) {
        if (!r) return r.error().to_string();
        return std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, lr::Created>) return "Created";
                if constexpr (std::is_same_v<V, lr::Unchanged>) return "Unchanged";
                if constexpr (std::is_same_v<V, lr::Moved>) return "Moved " + v.previous_path.string();
                if constexpr (std::is_same_v<V, lr::RelocationRequired>)
                    return "RelocationRequired " + v.previous_path.string();
                if constexpr (std::is_same_v<V, lr::Conflict>) return "Conflict " + v.existing_path.string();
            },
            *r);
    }

    std::string sql(const std::string& statement) {
        return tavik::test::sqlite_cli(scratch_.path() / "data" / "projects.sqlite3", statement).value_or("<failed>");
    }

    tavik::test::ScratchDir scratch_{"projects"};
    std::shared_ptr<SqliteProjectRepository> repo_;
    ProjectId a_ = ProjectId::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value();
    ProjectId b_ = ProjectId::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();
};

TEST_F(Projects, RegistrationVerdicts) {
    const auto one = folder("one");
    EXPECT_EQ(text(repo_->register_project(record(a_, "First", 1), one)), "Created");
    // Again, through a link, with a new name: unchanged, canonical, created_at kept.
    fs::create_directory_symlink(one, scratch_.path() / "link");
    EXPECT_EQ(text(repo_->register_project(record(a_, "Renamed", 2), scratch_.path() / "link")), "Unchanged");
    EXPECT_EQ(sql("SELECT display_name, created_at, last_opened_at, path FROM projects, project_locations;"),
              "Renamed|2023-11-14T22:13:20+00:00|2023-11-14T22:13:22.250+00:00|" + one.string() + "\n");
    // Another project cannot take the folder.
    EXPECT_EQ(text(repo_->register_project(record(b_, "Other", 3), one)),
              "project path is already registered to " + a_.to_string() + ": " + one.string());
    // A second folder while the first still exists, then after it is gone.
    const auto two = folder("two");
    EXPECT_EQ(text(repo_->register_project(record(a_, "First", 4), two)), "Conflict " + one.string());
    fs::remove(scratch_.path() / "link");
    fs::rename(one, scratch_.path() / "moved");
    EXPECT_EQ(text(repo_->check_project_location(a_, two)), "RelocationRequired " + one.string());
    EXPECT_EQ(sql("SELECT display_name, path FROM projects, project_locations;"), "Renamed|" + one.string() + "\n");
    // Inputs refused before the database is asked.
    EXPECT_EQ(text(repo_->register_project(record(b_, "B", 5), "relative/dir")),
              "invalid project location: path must be absolute: relative/dir");
    EXPECT_EQ(text(repo_->register_project(record(b_, "B", 5), scratch_.path() / "absent")),
              "invalid project location: " + (scratch_.path() / "absent").string() +
                  ": No such file or directory (os error 2)");
    // Relocation: only from the stored path, never onto another project's.
    EXPECT_EQ(text(repo_->relocate_project(a_, two, two)),
              "invalid document operation: project location changed before relocation confirmation");
    EXPECT_EQ(text(repo_->relocate_project(a_, one, two)), "Moved " + one.string());
    EXPECT_EQ(text(repo_->relocate_project(b_, one, two)), "SQLite project repository failed: Query returned no rows");
    EXPECT_EQ(repo_->path_is_registered(two).value(), true);
    EXPECT_EQ(repo_->path_is_registered(two.string() + "/").value(), false);
}

TEST_F(Projects, ListingAndForgetting) {
    const auto one = folder("one");
    ASSERT_TRUE(repo_->register_project(record(a_, "Older", 1), one));
    ASSERT_TRUE(repo_->register_project(record(b_, "Newer", 9), folder("two")));
    ASSERT_EQ(sql("DELETE FROM project_locations WHERE project_id = '" + b_.to_string() + "';"), "");
    // Listed by last opening; entries only with a folder.
    auto all = repo_->list_projects().value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].display_name, "Newer");
    fs::remove(one);
    auto entries = repo_->list_project_entries().value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].available);
    EXPECT_EQ(entries[0].ownership, CatalogProjectOwnership::unknown());

    EXPECT_TRUE(repo_->forget_missing_project(a_));
    EXPECT_TRUE(repo_->forget_missing_project(b_));
    EXPECT_EQ(repo_->forget_project(a_).error().to_string(),
              "invalid document operation: no catalog project " + a_.to_string() + " to forget");
    EXPECT_EQ(repo_->set_project_display_name(a_, "x").error().to_string(),
              "invalid document operation: no catalog project " + a_.to_string() + " to rename");

    const auto three = folder("three");
    ASSERT_TRUE(repo_->register_project(record(a_, "Back", 1), three));
    EXPECT_EQ(repo_->forget_missing_project(a_).error().to_string(),
              "invalid document operation: project folder still exists and must be opened or deleted instead: " +
                  three.string());
}

TEST_F(Projects, PathBindings) {
    ASSERT_TRUE(repo_->register_project(record(a_, "P", 1), folder("p")));
    EXPECT_EQ(repo_->upsert_project_path_binding(a_, {"  ", "/x", "file"}).error().to_string(),
              "invalid document operation: project path binding fields must be non-blank");
    ASSERT_TRUE(repo_->upsert_project_path_binding(a_, {"z", "/z", "file"}));
    ASSERT_TRUE(repo_->upsert_project_path_binding(a_, {"a", "/a", "file"}));
    ASSERT_TRUE(repo_->upsert_project_path_binding(a_, {"z", "/z2", "folder"}));
    EXPECT_EQ(repo_->load_project_path_bindings(a_).value(),
              (std::vector<ProjectPathBinding>{{"a", "/a", "file"}, {"z", "/z2", "folder"}}));
}

TEST_F(Projects, OwnershipTransitions) {
    ASSERT_TRUE(repo_->register_project(record(a_, "P", 1), folder("p")));
    const auto unknown = CatalogProjectOwnership::unknown();
    const auto personal = CatalogProjectOwnership::personal();
    const auto t1 = CatalogProjectOwnership::team("t1");
    const auto t2 = CatalogProjectOwnership::team("t2");
    const auto outcome = [&](const CatalogProjectOwnership& expected, const CatalogProjectOwnership& requested) {
        auto r = repo_->classify_project_ownership(a_, expected, requested);
        return r ? std::string("ok") : r.error().to_string();
    };
    EXPECT_EQ(outcome(unknown, unknown), "ok");
    EXPECT_EQ(outcome(unknown, CatalogProjectOwnership::team("  ")),
              "invalid document operation: team-owned project requires a non-empty team id");
    EXPECT_EQ(outcome(unknown, t1), "ok");
    EXPECT_EQ(outcome(unknown, t1),
              "project ownership conflict: existing Team { team_id: \"t1\" }, requested Team { team_id: \"t1\" }");
    EXPECT_EQ(outcome(t1, t1), "ok");
    EXPECT_EQ(outcome(t1, t2),
              "project ownership conflict: existing Team { team_id: \"t1\" }, requested Team { team_id: \"t2\" }");
    EXPECT_EQ(outcome(t1, personal), "project ownership conflict: existing Team { team_id: \"t1\" }, requested Personal");
    EXPECT_EQ(repo_->classify_project_ownership(b_, unknown, personal).error().to_string(),
              "invalid document operation: cannot classify ownership for unregistered project " + b_.to_string());
    // A damaged pair fails the listing as a whole.
    ASSERT_EQ(sql("DROP TRIGGER projects_valid_ownership_update; "
                  "UPDATE projects SET ownership_kind = 'personal', owner_team_id = NULL;"
                  "PRAGMA ignore_check_constraints = ON; UPDATE projects SET owner_team_id = 'x';"),
              "");
    EXPECT_EQ(repo_->list_project_entries().error().to_string(),
              "SQLite project repository failed: Conversion error from type Text at index: 6, "
              "project catalog has an invalid ownership record");
}

}  // namespace
}  // namespace tavik::state::local_project_repository
