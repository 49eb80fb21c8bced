// `create_project_folder` and `rename_project_entry` through the
// dispatcher on a real project folder.

#include "commands/project/folder_actions.hpp"

#include <gtest/gtest.h>

#include "persistence/media/media_bin_index_rebind.hpp"
#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::project::folder_actions {
namespace {

namespace fs = std::filesystem;
using window_testing::read_file;
using window_testing::write_file;

TEST(InvalidFolderName, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", "Folder name is empty"},
        {"a/b", "Folder name cannot contain path separators"},
        {"a\\b", "Folder name cannot contain path separators"},
        {std::string("a\0b", 3), "Folder name cannot contain path separators"},
        {".", "Folder name is reserved"},
        {"..", "Folder name is reserved"},
        {"...", std::nullopt},
        {".hidden", std::nullopt},
        {"Shots", std::nullopt},
    };
    for (const auto& [name, message] : cases) EXPECT_EQ(invalid_folder_name(name), message) << name;
}

class FolderActions : public window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&register_commands}); }
    void TearDown() override { media_bin_index::set_rebind(nullptr); }
    nlohmann::json create(const fs::path& parent, const std::string& name) {
        return {{"parentPath", parent.string()}, {"name", name}};
    }
    nlohmann::json rename(const fs::path& path, const std::string& name) {
        return {{"path", path.string()}, {"newName", name}};
    }
};

TEST_F(FolderActions, CreatesTheFirstFreeNumberedFolder) {
    fs::create_directories(root_ / "Shots");
    fs::create_directories(root_ / "Shots (1)");
    // The parent as passed (with its trailing separator) leads the answer.
    const std::string parent = root_.string() + "/";
    EXPECT_EQ(ok("create_project_folder", {{"parentPath", parent}, {"name", "  Shots \t"}}), parent + "Shots (2)");
    EXPECT_TRUE(fs::is_directory(root_ / "Shots (2)"));
    EXPECT_EQ(ok("create_project_folder", create(root_, ".cache")), (root_ / ".cache").string());

    const std::pair<nlohmann::json, std::string> cases[] = {
        {create(root_, "   "), "EditRejected: \"Folder name is empty\""},
        {create(root_, "a/b"), "EditRejected: \"Folder name cannot contain path separators\""},
        {create(root_, ".."), "EditRejected: \"Folder name is reserved\""},
        {create(root_ / ".tavik", "x"), "EditRejected: \"Cannot touch paths inside the .tavik/ sidecar\""},
        {create(root_.parent_path(), "x"), "EditRejected: \"Path must stay inside the project root\""},
        {create(root_ / ".tavik/project.tavik/..", "x"),
         "EditRejected: \"Cannot touch paths inside the .tavik/ sidecar\""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(refused("create_project_folder", body), expected) << body.dump();
    write_file(root_ / "file", "f");
    EXPECT_EQ(refused("create_project_folder", create(root_ / "file", "x")), "EditRejected: \"Parent is not a directory\"");
}

TEST_F(FolderActions, RenameFollowsMediaAndAudit) {
    write_file(root_ / "A/clip.mov", "c");
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(1, root_ / "A/clip.mov"), item_at(2, root_ / "AB.mov")};
    });
    EXPECT_EQ(ok("rename_project_entry", rename(root_ / "A", " B ")), (root_ / "B").string());
    EXPECT_EQ(read_file(root_ / "B/clip.mov"), "c");
    const auto p = project();
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "B/clip.mov").string());
    EXPECT_EQ(p.media_items[1].file_path, (root_ / "AB.mov").string());
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(audit(), std::vector<std::string>{"action=rename path=" + (root_ / "A").string() + " to=" +
                                                (root_ / "B").string()});
    EXPECT_EQ(undo_entries(), 0u);

    // Its own name: the path back, nothing done.
    EXPECT_EQ(ok("rename_project_entry", rename(root_ / "B", "B")), (root_ / "B").string());
    EXPECT_EQ(audit().size(), 1u);
}

TEST_F(FolderActions, RenameRefusals) {
    write_file(root_ / "one.mov", "1");
    write_file(root_ / "two.mov", "2");
    fs::create_directories(root_ / "Sub");
    const std::pair<nlohmann::json, std::string> cases[] = {
        {rename(root_ / "one.mov", "two.mov"), "EditRejected: \"'two.mov' already exists\""},
        {rename(root_ / "one.mov", "x/y"), "EditRejected: \"Folder name cannot contain path separators\""},
        {rename(root_ / ".tavik/project.tavik", "x"), "EditRejected: \"Cannot touch paths inside the .tavik/ sidecar\""},
        {rename(root_, "Other"), "EditRejected: \"Path must stay inside the project root\""},
        {rename(root_ / "Sub/..", "Other"), "EditRejected: \"Cannot rename the project root\""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(refused("rename_project_entry", body), expected) << body.dump();
    EXPECT_TRUE(refused("rename_project_entry", rename(root_ / "none.mov", "x"))
                    .starts_with("Io: \"path not found: No such file or directory"));
    EXPECT_EQ(read_file(root_ / "one.mov"), "1");
    EXPECT_EQ(read_file(root_ / "two.mov"), "2");
    EXPECT_TRUE(audit().empty());
}

TEST_F(FolderActions, RenameTakenBackWhenTheIndexCannotFollow) {
    write_file(root_ / "one.mov", "1");
    media_bin_index::set_rebind([](auto&, auto&, auto&) -> Result<void> {
        return std::unexpected(TavikError::io("index unwritable"));
    });
    EXPECT_EQ(refused("rename_project_entry", rename(root_ / "one.mov", "renamed.mov")), "Io: \"index unwritable\"");
    EXPECT_EQ(read_file(root_ / "one.mov"), "1");
    EXPECT_FALSE(fs::exists(root_ / "renamed.mov"));
}

}  // namespace
}  // namespace tavik::commands::project::folder_actions
