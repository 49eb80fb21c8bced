// The operations on one listed project: renaming and re-setting the open
// project, renaming a project folder and moving one to the Trash, with the
// catalogue and the recent file following, and every refusal changing
// nothing.

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include <gio/gio.h>

#include "persistence/recent/recent.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "commands/home_parked_project.hpp"
#include "src/persistence/recent/recent_fixture.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "support/shell_command.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using testing::RecentFixture;
using types::project_model::ProjectId;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;

fs::path kGoneFolder() { return "/nonexistent-tavik-test/gone"; }

class ListOperations : public RecentFixture {
protected:
    void TearDown() override { home_parked_project::PARKED.lock()->reset(); }

    std::string rename(const fs::path& path, const std::string& name, std::string label = "main") {
        return call("rename_project_folder", {{"path", path.string()}, {"newName", name}}, std::move(label));
    }
    std::string trash(const fs::path& path) { return call("delete_project_to_trash", {{"path", path.string()}}); }
    // A second editor window with `root` open.
    void open_in_editor(const fs::path& root) {
        auto state = state::app::testing::make_main_state();
        open_in(*state, root, std::nullopt);
        sessions_->open("editor-1", state);
    }
    std::optional<std::string> catalog_name(const ProjectId& id) {
        auto project = repository_->get_project(id);
        EXPECT_TRUE(project);
        if (!project || !*project) return std::nullopt;
        return (**project).display_name;
    }
    // The folder the desktop's Trash keeps its files in for this process.
    static fs::path trash_home() { return fs::path(g_get_user_data_dir()) / "Trash"; }
};

TEST_F(ListOperations, RenamingTheOpenProjectTrimsTheNameAndMarksItUnsaved) {
    EXPECT_EQ(call("update_project_name", {{"name", "Film"}}), rejected("EditRejected", "No project is open"));
    const fs::path root = workspace("Film");
    const ProjectId stray = ProjectId::random();
    open_in(main_state(), root, stray);
    EXPECT_EQ(call("update_project_name", {{"name", "Film"}}),
              rejected("ProjectRepository", "active project " + stray.to_string() + " is not registered"));
    EXPECT_FALSE(project_of(main_state()).is_dirty);

    const ProjectId id = registered(root, "Film");
    open_in(main_state(), root, id);
    const auto before = project_of(main_state());
    EXPECT_EQ(call("update_project_name", {{"name", " \t\u00a0 "}}),
              rejected("EditRejected", "Project name cannot be empty"));
    EXPECT_EQ(call("update_project_name", {{"name", "  Final Cut \u2003"}}), "json:\"Final Cut\"");
    const auto after = project_of(main_state());
    EXPECT_EQ(after.project_info.name, "Final Cut");
    EXPECT_TRUE(after.is_dirty);
    EXPECT_GT(after.project_info.modified_at, before.project_info.modified_at);
    const auto marks = runtime::block_on(main_state().project.dirty->marks());
    EXPECT_TRUE(marks.project_header);
    EXPECT_TRUE(marks.meta);
    // Neither the catalogue's name nor the folder changes.
    EXPECT_EQ(catalog_name(id), "Film");
    EXPECT_TRUE(fs::exists(root));
}

TEST_F(ListOperations, NewSettingsReplaceTheOldOnesWholeAndTheNameIsTakenAsGiven) {
    const fs::path root = workspace("Reel");
    open_in(main_state(), root, registered(root, "Reel"));
    types::ProjectSettings settings;
    settings.default_sequence_width = 3840;
    settings.default_sequence_height = 2160;
    const nlohmann::json sent = nlohmann::json::parse(*json::to_text(settings));
    const std::string answer = call("update_project_settings", {{"name", ""}, {"settings", sent}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(nlohmann::json::parse(answer.substr(5)), sent);
    const auto after = project_of(main_state());
    EXPECT_EQ(after.project_info.name, "");
    EXPECT_EQ(after.project_settings, settings);
    EXPECT_TRUE(after.is_dirty);
}

TEST_F(ListOperations, ATeamProjectQueuesItsSettingsBeforeTheDocumentChanges) {
    const fs::path root = workspace("Team");
    const ProjectId id = registered(root, "Team", std::string("t-1"));
    open_in(main_state(), root, id);
    // Without the cached settings document nothing could be sent: refused.
    EXPECT_EQ(call("update_project_name", {{"name", "Renamed"}}),
              rejected("ProjectRepository", "Team Project has no cached Project settings document"));
    EXPECT_EQ(project_of(main_state()).project_info.name, "Team");
    EXPECT_FALSE(project_of(main_state()).is_dirty);

    const auto project = project_of(main_state());
    const nlohmann::json cached = project_sync_catalog::portable_project_settings_state(project, id);
    ASSERT_TRUE(repo::create_keyed_document(*repository_, id, types::project_model::DocumentId::random(),
                                            DocumentKind::ProjectSettings, "", 1, cached,
                                            *project_sync_catalog::settings_content_hash(cached)));
    EXPECT_EQ(call("update_project_name", {{"name", "Renamed"}}), "json:\"Renamed\"");
    auto head = repo::load_project_document_by_key(*repository_, id, DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->revision.value, 1U);
    EXPECT_EQ((*head)->state["name"], "Renamed");
    EXPECT_EQ(project_of(main_state()).project_info.name, "Renamed");
}

TEST_F(ListOperations, FolderNamesThatBreakTheRuleAreRefused) {
    const fs::path root = workspace("Cut");
    const std::string rule = "a project name cannot be empty, contain a path separator, or start with a dot";
    for (const std::string name : {"", "   ", "a/b", "a\\b", ".hidden", " .x "}) {
        EXPECT_EQ(rename(root, name), rejected("EditRejected", rule)) << name;
    }
    EXPECT_EQ(rename("/", "x"), rejected("EditRejected", "a project at the filesystem root cannot be renamed"));
    // Its own name: nothing is touched, even for a folder that is not there.
    EXPECT_EQ(rename(kGoneFolder(), " gone "), "json:\"" + kGoneFolder().string() + "\"");
    EXPECT_TRUE(fs::exists(root));
    // A folder that is not there cannot be renamed: the system's refusal.
    EXPECT_EQ(rename(dir_.path() / "missing", "found"),
              rejected("Io", "rename project folder: No such file or directory (os error 2)"));
}

TEST_F(ListOperations, AFolderAnyWindowHoldsOrHasParkedIsNeitherRenamedNorTrashed) {
    const fs::path mine = workspace("Mine");
    open_in(main_state(), mine, std::nullopt);
    EXPECT_EQ(rename(mine, "Mine"), rejected("EditRejected", "close the project before renaming it"));

    const fs::path theirs = workspace("Theirs");
    open_in_editor(theirs);
    // Asked from the home window, whose session is the main one.
    const std::string no_rename = rejected("EditRejected", "close the project before renaming it");
    const std::string no_delete = rejected("EditRejected", "close the project before deleting it");
    EXPECT_EQ(rename(theirs, "Moved", "project-manager"), no_rename);
    EXPECT_EQ(trash(theirs / ".tavik" / "project.tavik"), no_delete);

    const fs::path parked = workspace("Parked");
    *home_parked_project::PARKED.lock() =
        home_parked_project::HomeParkedProject{"Parked", read_project_id_blocking(parked), std::nullopt, true, {}};
    EXPECT_EQ(trash(parked), rejected("EditRejected", "close the project before deleting it"));
    *home_parked_project::PARKED.lock() =
        home_parked_project::HomeParkedProject{"Parked", std::nullopt, parked.string() + "/", false, {}};
    EXPECT_EQ(rename(parked, "Other"), rejected("EditRejected", "close the project before renaming it"));

    for (const fs::path& kept : {mine, theirs, parked}) EXPECT_TRUE(fs::exists(kept / ".tavik")) << kept;
}

TEST_F(ListOperations, ANameTakenInTheParentIsNeverReplaced) {
    const fs::path root = workspace("Cut");
    fs::create_directory(dir_.path() / "Folder");
    std::ofstream(dir_.path() / "File") << "x";
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "Dangling");
    for (const std::string name : {"Folder", "File", "Dangling"}) {
        EXPECT_EQ(rename(root, " " + name), rejected("EditRejected", "'" + name + "' already exists here")) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() / "Folder"));
    EXPECT_TRUE(fs::exists(root / ".tavik"));
}

TEST_F(ListOperations, ARenamedFolderCarriesItsCatalogueEntryAndRecentEntries) {
    const fs::path root = workspace("Draft");
    const ProjectId id = registered(root, "Draft");
    add_recent(root, "Draft");
    const fs::path loose = workspace("Loose");
    add_recent(loose, "Loose");

    const fs::path target = dir_.path() / "Final";
    EXPECT_EQ(rename(root, "  Final "), "json:\"" + target.string() + "\"");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(target / ".tavik" / "project.tavik"));
    EXPECT_EQ(repository_->resolve_project_location(id).value(), fs::canonical(target));
    EXPECT_EQ(catalog_name(id), "Final");
    const auto listed = recents();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[1].path, target.string());
    EXPECT_EQ(listed[1].name, "Final");

    // A folder the catalogue does not know is renamed all the same.
    EXPECT_EQ(rename(loose, "Loose 2"), "json:\"" + (dir_.path() / "Loose 2").string() + "\"");
    EXPECT_EQ(recents()[0].path, (dir_.path() / "Loose 2").string());
}

TEST_F(ListOperations, OnlyAProjectFolderOrAVanishedOneCanBeDeleted) {
    const fs::path plain = dir_.path() / "plain";
    fs::create_directories(plain);
    const fs::path linked = dir_.path() / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(workspace("Real") / ".tavik", linked / ".tavik");
    for (const fs::path& path : {plain, linked}) {
        EXPECT_EQ(trash(path.string() + "/"),
                  rejected("EditRejected", path.string() + "/ is not a Tavik project folder"));
        EXPECT_TRUE(fs::exists(path));
    }

    // Gone already: its catalogue and recent entries go, nothing moves.
    const fs::path gone = workspace("Gone");
    registered(gone, "Gone");
    add_recent(gone);
    fs::remove_all(gone);
    EXPECT_EQ(trash(gone), "json:null");
    EXPECT_TRUE(catalog_paths().empty());
    EXPECT_TRUE(recents().empty());
}

TEST_F(ListOperations, TheFolderGoesToTheDesktopTrashThenItsEntriesGo) {
    const fs::path root = workspace("Trashed film");
    registered(root, "Trashed film");
    add_recent(root);
    EXPECT_EQ(trash(root / ".tavik" / "project.tavik"), "json:null");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(catalog_paths().empty());
    EXPECT_TRUE(recents().empty());

    // trash-cli reads the same Trash: the folder is there with its origin.
    const fs::path trash_dir = trash_home();
    const auto listed = test::shell_output("XDG_DATA_HOME=" + test::shell_quote(trash_dir.parent_path().string()) +
                                           " trash-list 2>&1");
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find(" " + root.string() + "\n"), std::string::npos) << *listed;
    std::ifstream info(trash_dir / "info" / (root.filename().string() + ".trashinfo"));
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Trash Info]\nPath="), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(trash_dir / "files" / root.filename() / ".tavik" / "project.tavik"));
    fs::remove_all(trash_dir / "files" / root.filename());
    fs::remove(trash_dir / "info" / (root.filename().string() + ".trashinfo"));
}

TEST_F(ListOperations, ARefusedMoveKeepsTheProjectListed) {
    const fs::path root = workspace("Stuck");
    registered(root, "Stuck");
    add_recent(root);
    ListOperationContext context;
    context.app = &app_;
    context.catalog = catalog_;
    context.data_dir = data_;
    context.trash = [](const fs::path&) -> std::expected<void, std::string> {
        return std::unexpected("no Trash here");
    };
    auto outcome = runtime::block_on(delete_project_to_trash_with(context, sessions_->main(), root.string()));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_json().dump(),
              nlohmann::json({{"code", "Io"},
                              {"details", "move " + root.string() + " to the operating system Trash: no Trash here"}})
                  .dump());
    EXPECT_TRUE(fs::exists(root));
    EXPECT_EQ(catalog_paths(), std::vector<std::string>{fs::canonical(root).string()});
    EXPECT_EQ(recents().size(), 1U);
}

TEST_F(ListOperations, AMoveRefusedOnAReadOnlyMountKeepsBothEntries) {
    const fs::path mount_point = dir_.path() / "ro";
    fs::create_directories(mount_point);
    if (::mount("none", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "no mount here";
    const fs::path root = mount_point / "Locked";
    fs::create_directories(root);
    const bool made = static_cast<bool>(runtime::block_on(initialize_workspace(root, "Locked")));
    const bool read_only =
        ::mount("none", mount_point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (made && read_only) {
        registered(root, "Locked");
        add_recent(root);
        const std::string answer = trash(root);
        EXPECT_TRUE(answer.starts_with(R"(error:{"code":"Io","details":"move )" + root.string() +
                                       " to the operating system Trash: "))
            << answer;
        EXPECT_TRUE(fs::exists(root / ".tavik" / "project.tavik"));
        EXPECT_EQ(catalog_paths().size(), 1U);
        EXPECT_EQ(recents().size(), 1U);
    }
    ::umount(mount_point.c_str());
    ASSERT_TRUE(made);
    ASSERT_TRUE(read_only);
}

TEST(SameLocation, ComparesBySpellingThenByRealPath) {
    test::ScratchDir dir{"same-location"};
    const fs::path real = dir.path() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, dir.path() / "link");
    fs::create_directories(dir.path() / "x");
    EXPECT_TRUE(same_location("/no/such//place/", "/no/such/./place"));
    EXPECT_TRUE(same_location(real, dir.path() / "link"));
    EXPECT_TRUE(same_location(real, dir.path() / "x" / ".." / "real"));
    EXPECT_FALSE(same_location("/no/such/place", "/no/such/x/../place"));
    EXPECT_FALSE(same_location(real, dir.path()));
}

}  // namespace
}  // namespace tavik::commands::project
