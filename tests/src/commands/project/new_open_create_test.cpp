#include "commands/project/new_open_create.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "persistence/project_id.hpp"
#include "commands/project/workspace_detect.hpp"
#include "creation_fixture.hpp"
#include "state/app/app_state.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;
using state::app::ProjectStorageMode;

// Every entry below `root`, relative, for before/after comparisons.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        entries.insert(it->path().lexically_relative(root).string());
    }
    return entries;
}

class DirectoryCreation : public CreationFixture {
protected:
    Result<types::ProjectState> create_with(const fs::path& root, std::optional<std::string> project_id,
                                            std::optional<ServerLink> link,
                                            state::local_project_repository::CatalogProjectOwnership ownership) {
        return runtime::block_on(init_directory_project_with_id(app_, state_, root.string(), "Cut", std::nullopt,
                                                                std::move(project_id), std::move(link),
                                                                std::move(ownership)));
    }
};

TEST_F(DirectoryCreation, MakesRegistersAndOpensTheFolderAsANewInlineProject) {
    const fs::path root = scratch() / "Holiday";
    const Json settings = {{"default_sequence_width", 1280},
                           {"default_sequence_height", 720},
                           {"default_fps", 25.0},
                           {"scratch_disk_path", nullptr}};
    const Json answer = ok("init_directory_project", {{"root", root.string()}, {"name", "Holiday"}, {"settings", settings}});

    // The answer is the document the window now holds.
    const types::ProjectState installed = window_project();
    auto installed_json = Json::parse(*tavik::json::to_text(installed));
    EXPECT_EQ(answer, installed_json);
    EXPECT_EQ(installed.project_info.name, "Holiday");
    EXPECT_EQ(installed.project_info.file_path, (root / ".tavik" / "project.tavik").string());
    EXPECT_EQ(installed.project_info.created_at, installed.project_info.modified_at);
    EXPECT_TRUE(installed.media_items.empty());
    ASSERT_EQ(installed.sequences.size(), 1u);
    EXPECT_EQ(installed.active_sequence_id, installed.sequences[0].id);
    EXPECT_EQ(installed.sequences[0].width, 1280u);
    EXPECT_EQ(installed.sequences[0].fps, 25.0);
    EXPECT_EQ(installed.project_settings.default_sequence_width, 1280u);

    // The window: open, identified by meta.json's id, inline, no undo history.
    EXPECT_TRUE(window_open());
    const auto id = read_project_id_blocking(root);
    ASSERT_TRUE(id);
    runtime::block_on([](state::app::AppState& s, std::string want) -> runtime::Task<void> {
        {
            auto held = co_await s.project.project_id.read();
            EXPECT_TRUE(*held && (*held)->to_string() == want);
        }
        {
            auto mode = co_await s.project.storage_mode.read();
            EXPECT_EQ(*mode, ProjectStorageMode::InlineWorkspace);
        }
        auto undo = co_await s.project.undo.lock();
        EXPECT_TRUE(undo->entries().empty());
    }(*state_, *id));

    // The folder: the populated sidecar, an inline entry that includes the
    // media index, and the identity file.
    for (const char* entry : {".tavik/project.tavik", ".tavik/media/index.tavik", ".tavik/meta.json",
                              ".tavik/README.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(root / entry)) << entry;
    }
    for (const char* folder : {".tavik/assets-meta", ".tavik/cache", ".tavik/autosave"}) {
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    }
    EXPECT_TRUE(read_text(root / ".tavik/README.txt").starts_with("This is Tavik's internal directory."));
    auto entry = taviklang::parser::parse(read_text(root / ".tavik/project.tavik"));
    ASSERT_TRUE(entry) << entry.error().to_string();
    ASSERT_FALSE(entry->includes.empty());
    EXPECT_EQ(entry->includes[0].path, "media/index.tavik");
    EXPECT_EQ(detect_workspace_storage_mode(root / ".tavik/project.tavik"), ProjectStorageMode::InlineWorkspace);

    // The catalogue, read by sqlite3: one personal project at this folder.
    EXPECT_EQ(catalog_rows("SELECT id, display_name, ownership_kind, ifnull(owner_team_id, '-') FROM projects;"),
              *id + "|Holiday|personal|-\n");
    EXPECT_EQ(catalog_rows("SELECT project_id, path FROM project_locations;"),
              *id + "|" + fs::canonical(root).string() + "\n");
}

TEST_F(DirectoryCreation, AnExistingSidecarIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        bool with_entry;
        std::string expected;
    };
    const std::string kCorrupted =
        "ProjectCorrupted: Tavik found existing project data at {}, but .tavik/project.tavik is missing or "
        "unreadable. New project creation was blocked to preserve your work. Restore from autosave or project "
        "history before making changes.";
    for (const Case& c : {Case{"project", true, "AlreadyTavikProject: {}"}, Case{"bare", false, kCorrupted}}) {
        SCOPED_TRACE(c.name);
        const fs::path root = scratch() / c.name;
        fs::create_directories(root / ".tavik" / "sequences");
        if (c.with_entry) std::ofstream(root / ".tavik" / "project.tavik") << "project {}\n";
        const auto before = tree(root);
        std::string expected = c.expected;
        expected.replace(expected.find("{}"), 2, root.string());
        EXPECT_EQ(refused("init_directory_project", {{"root", root.string()}, {"name", "Cut"}}), expected);
        EXPECT_EQ(tree(root), before);
        EXPECT_FALSE(window_open());
    }
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects;"), "0\n");
}

TEST_F(DirectoryCreation, AFolderThatRefusesTheSidecarKeepsNothing) {
    const fs::path root = scratch() / "Locked";
    fs::create_directories(root);
    const bool as_root = ::geteuid() == 0;
    // Permission bits do not stop root; the immutable flag does.
    if (as_root) {
        if (std::system(("chattr +i '" + root.string() + "' 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "no way to make a folder read-only for root here";
        }
    } else {
        fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string refusal = refused("init_directory_project", {{"root", root.string()}, {"name", "Cut"}});
    if (as_root) {
        (void)std::system(("chattr -i '" + root.string() + "'").c_str());
    } else {
        fs::permissions(root, fs::perms::owner_all);
    }
    EXPECT_TRUE(refusal.starts_with("Io: ")) << refusal;
    EXPECT_FALSE(fs::exists(root / ".tavik"));
    EXPECT_FALSE(window_open());
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects;"), "0\n");
}

TEST_F(DirectoryCreation, AnUnwritableIdentityRemovesTheNewSidecarAndRegistersNothing) {
    const fs::path root = scratch() / "Team";
    auto made = create_with(root, "not-a-uuid", std::nullopt,
                            state::local_project_repository::CatalogProjectOwnership::team("team-1"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(),
              "Project repository error: server returned an invalid project_id: invalid UUID text `not-a-uuid`");
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(fs::exists(root / ".tavik"));
    EXPECT_FALSE(window_open());
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects; SELECT count(*) FROM project_locations;"), "0\n0\n");
}

TEST_F(DirectoryCreation, ATeamProjectKeepsItsIdLinkAndOwner) {
    const fs::path root = scratch() / "Team";
    const std::string id = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    ServerLink link;
    link.project_id = id;
    link.ownership_kind = "team";
    link.team_id = "team-1";
    link.bootstrap_state = "pending";
    auto made = create_with(root, "{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}", link,
                            state::local_project_repository::CatalogProjectOwnership::team("team-1"));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(read_project_id_blocking(root), id);
    auto stored = runtime::block_on(load_workspace_server_link(root));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bootstrap_state, "pending");
    EXPECT_EQ(catalog_rows("SELECT id, ownership_kind, owner_team_id FROM projects;"), id + "|team|team-1\n");
}

TEST_F(DirectoryCreation, RefusalsBeforeAnyWriteLeaveTheFolderUntouched) {
    const fs::path root = scratch() / "Fresh";
    EXPECT_EQ(refused("init_directory_project", {{"root", root.string()}, {"name", "Bad:Name"}}),
              "EditRejected: Project name must be one portable folder name");
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto open = co_await s.project.project_open.write();
        *open = true;
    }(*state_));
    EXPECT_EQ(refused("init_directory_project", {{"root", root.string()}, {"name", "Cut"}}),
              "EditRejected: A project is already open");
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace tavik::commands::project
