// The project folder end to end through IPC dispatch: two files linked in,
// scanned, one moved into a folder and the move undone, the other renamed,
// scanned again. Every file keeps its media id and clip name throughout.

#include <gtest/gtest.h>

#include "commands/project/file_move.hpp"
#include "commands/project/folder_actions.hpp"
#include "commands/project/import_command.hpp"
#include "commands/project/scan.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using window_testing::write_file;

class ProjectFolderIpc : public window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&import::register_import_commands, &scan::register_scan_commands, &register_file_move_commands,
                     &folder_actions::register_commands, &sequence_undo::register_commands});
    }
    // name → (media id, clip name) of every file entry of a scan.
    std::map<std::string, std::pair<Json, Json>> scan() {
        const Json tree = ok("scan_project_directory", {{"root", root_.string()}});
        std::map<std::string, std::pair<Json, Json>> out;
        std::function<void(const Json&)> walk = [&](const Json& entry) {
            if (entry["kind"] != "directory") out[entry["relative_path"].get<std::string>()] = {entry["media_id"], entry["clip_name"]};
            if (entry["children"].is_array()) {
                for (const Json& child : entry["children"]) walk(child);
            }
        };
        walk(tree);
        return out;
    }
};

TEST_F(ProjectFolderIpc, IdsAndClipNamesSurviveMovesUndoAndRenames) {
    write_file(scratch_.path() / "sources/a.mov", "first");
    write_file(scratch_.path() / "sources/b.mov", "second");
    const Json imported = ok("import_media_to_project",
                             {{"request",
                               {{"project_root", root_.string()},
                                {"paths", {(scratch_.path() / "sources/a.mov").string(), (scratch_.path() / "sources/b.mov").string()}},
                                {"mode", "link"}}}});
    ASSERT_EQ(imported["records"].size(), 2u) << imported.dump();
    ASSERT_TRUE(imported["failures"].empty()) << imported.dump();
    EXPECT_TRUE(fs::is_symlink(root_ / "a.mov"));

    // The media bin takes the linked files in with clip names of their own.
    const auto id_a = *utils::Uuid::parse(imported["records"][0]["media_id"].get<std::string>());
    const auto id_b = *utils::Uuid::parse(imported["records"][1]["media_id"].get<std::string>());
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(1, root_ / "a.mov"), item_at(2, root_ / "b.mov")};
        p.media_items[0].id = id_a;
        p.media_items[0].clip_name = "Opening";
        p.media_items[1].id = id_b;
        p.media_items[1].clip_name = "Closing";
    });
    const auto first = scan();
    const std::pair<Json, Json> a{id_a.to_string(), "Opening"};
    const std::pair<Json, Json> b{id_b.to_string(), "Closing"};
    EXPECT_EQ(first.at("a.mov"), a);
    EXPECT_EQ(first.at("b.mov"), b);

    const Json folder = ok("create_project_folder", {{"parentPath", root_.string()}, {"name", "Shots"}});
    EXPECT_EQ(ok("move_project_file", {{"sourcePath", (root_ / "a.mov").string()}, {"destFolder", folder}}), nullptr);
    EXPECT_TRUE(fs::is_symlink(root_ / "Shots/a.mov"));
    EXPECT_EQ(scan().at("Shots/a.mov"), a);

    ok("undo", Json::object());
    EXPECT_TRUE(fs::is_symlink(root_ / "a.mov"));
    EXPECT_FALSE(fs::exists(root_ / "Shots/a.mov"));

    EXPECT_EQ(ok("rename_project_entry", {{"path", (root_ / "b.mov").string()}, {"newName", "b renamed.mov"}}),
              (root_ / "b renamed.mov").string());
    const auto last = scan();
    EXPECT_EQ(last.at("a.mov"), a);
    EXPECT_EQ(last.at("b renamed.mov"), b);
    EXPECT_EQ(last.count("b.mov"), 0u);
    const auto items = project().media_items;
    EXPECT_EQ(items[0].file_path, (root_ / "a.mov").string());
    EXPECT_EQ(items[1].file_path, (root_ / "b renamed.mov").string());
}

}  // namespace
}  // namespace tavik::commands::project
