// Folder imports without any file to probe: where a copied or moved folder
// lands (a staging copy renamed into place, free numbered names, links
// refused, a move that falls back to a copy), the inspection's counts, the
// bins and the event of an empty folder, and the refusals, through the
// dispatcher where the page would call. Imports of real media run on the MLT
// runtime (commands/import_media_folder_real_runtime_test).

#include "commands/media/import_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/commands/project/project_window_fixture.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::media::import_folder {
namespace {

namespace fs = std::filesystem;
using project::window_testing::fixed_id;
using project::window_testing::read_file;
using project::window_testing::write_file;

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.push_back(entry.path().lexically_relative(root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ImportFolder : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        // The real registry, so that events reach the project's windows.
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        source_ = scratch_.path() / "Card A";
        write_file(source_ / "a.mov", "a");
        write_file(source_ / "day/b.wav", "bb");
        write_file(source_ / "day/notes.zip", "ignored");
    }
    fs::path staging() const { return root_ / ".tavik" / "cache" / "import"; }
    std::vector<ipc::testing::Emitted> events(std::string_view name) {
        std::vector<ipc::testing::Emitted> out;
        for (auto& e : app_.emitted()) {
            if (e.event == name) out.push_back(e);
        }
        return out;
    }
    fs::path source_;
};

TEST_F(ImportFolder, CopiesThroughAStagingFolderUnderAFreeName) {
    write_file(root_ / "Card A/already.txt", "taken");
    auto first = materialize_folder(root_, root_, source_, ImportFolderMode::Copy);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->folder, root_ / "Card A (2)");
    EXPECT_TRUE(first->failures.empty());
    EXPECT_EQ(tree(first->folder), (std::vector<std::string>{"a.mov", "day/", "day/b.wav", "day/notes.zip"}));
    EXPECT_EQ(read_file(first->folder / "day/b.wav"), "bb");
    EXPECT_TRUE(fs::exists(source_ / "a.mov"));  // a copy leaves the source
    EXPECT_TRUE(fs::is_empty(staging()));

    // Into a bin's directory that does not exist yet.
    auto second = materialize_folder(root_, root_ / "Shoot/Day 1", source_, ImportFolderMode::Copy);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->folder, root_ / "Shoot/Day 1/Card A");
}

TEST_F(ImportFolder, AMoveRenamesAWholeTreeAndCopiesOneHoldingALink) {
    auto moved = materialize_folder(root_, root_, source_, ImportFolderMode::Move);
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(moved->folder, root_ / "Card A");
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_FALSE(fs::exists(staging()));  // a rename needs no staging

    const fs::path linked = scratch_.path() / "Linked";
    write_file(linked / "a.mov", "a");
    write_file(scratch_.path() / "target.mov", "t");
    fs::create_symlink(scratch_.path() / "target.mov", linked / "link.mov");
    EXPECT_FALSE(can_rename_tree(linked));
    log::Capture logged;
    auto copied = materialize_folder(root_, root_, linked, ImportFolderMode::Move);
    ASSERT_TRUE(copied) << copied.error().to_string();
    EXPECT_EQ(tree(copied->folder), std::vector<std::string>{"a.mov"});
    ASSERT_EQ(copied->failures.size(), 1u);
    EXPECT_EQ(copied->failures[0], (ImportFolderFailure{(linked / "link.mov").string(),
                                                        "symlinks are not imported into the project"}));
    EXPECT_TRUE(fs::exists(linked / "a.mov"));  // a partial copy leaves the source
    bool warned = false;
    for (const auto& record : logged.records()) {
        if (record.message == "move import fell back to copy and left the source in place (partial copy)") {
            warned = record.field("source") == linked.string() && record.field("failed") == "1";
        }
    }
    EXPECT_TRUE(warned);
}

TEST_F(ImportFolder, CanRenameOnlyTreesOfFilesAndFolders) {
    EXPECT_TRUE(can_rename_tree(source_));
    const fs::path piped = scratch_.path() / "Piped";
    fs::create_directories(piped / "deep/er");
    ASSERT_EQ(::mkfifo((piped / "deep/er/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(can_rename_tree(piped));
    EXPECT_FALSE(can_rename_tree(scratch_.path() / "missing"));
    std::vector<ImportFolderFailure> failures;
    copy_tree(piped, scratch_.path() / "PipedCopy", failures);
    EXPECT_EQ(failures, (std::vector<ImportFolderFailure>{
                            {(piped / "deep/er/fifo").string(), "symlinks are not imported into the project"}}));
    EXPECT_EQ(tree(scratch_.path() / "PipedCopy"), (std::vector<std::string>{"deep/", "deep/er/"}));
}

TEST_F(ImportFolder, InspectionCountsTrackableFilesAndTheirBytes) {
    fs::create_symlink(source_ / "a.mov", source_ / "again.mov");
    EXPECT_EQ(ok("inspect_import_folder", {{"path", source_.string()}}),
              (nlohmann::json{{"file_count", 3}, {"total_bytes", 4}}));
    EXPECT_EQ(refused("inspect_import_folder", {{"path", (source_ / "a.mov").string()}}),
              "EditRejected: \"folder is not available: " + (source_ / "a.mov").string() + "\"");
}

TEST_F(ImportFolder, AnEmptyFolderBecomesOneBinAndIsAnnounced) {
    const fs::path empty = root_ / "Inbox";
    fs::create_directories(empty);
    edit([&](types::ProjectState& p) { p.media_folders = {{fixed_id(1), "Inbox", std::nullopt}}; });
    const auto answer = ok("import_media_folder", {{"path", empty.string()}, {"mode", "copy"}});
    const auto p = project();
    ASSERT_EQ(p.media_folders.size(), 2u);
    EXPECT_EQ(p.media_folders[1].name, "Inbox 2");  // past the bin of that name at the level
    EXPECT_EQ(p.media_folders[1].parent_id, std::nullopt);
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(answer["media_items"], nlohmann::json::array());
    EXPECT_EQ(answer["failures"], nlohmann::json::array());
    EXPECT_EQ(answer["media_folders"], nlohmann::json::parse(json::to_text(p.media_folders).value()));
    // Inside the project folder: imported where it is, nothing copied.
    EXPECT_EQ(tree(root_), (std::vector<std::string>{".tavik/", ".tavik/project.tavik", "Inbox/"}));
    const auto announced = events("media-folders-changed");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].label, "main");
    EXPECT_EQ(announced[0].payload, answer["media_folders"]);
}

TEST_F(ImportFolder, RefusalsBeforeAnythingIsWritten) {
    const std::string source = source_.string();
    EXPECT_TRUE(refused("import_media_folder", {{"path", source}, {"parentId", "not-a-uuid"}, {"mode", "copy"}})
                    .starts_with("EditRejected: \"invalid parent_id: "));
    EXPECT_EQ(refused("import_media_folder", {{"path", source}, {"mode", {{"copy", nullptr}}},
                                              {"parentId", fixed_id(4).to_string()}}),
              "EditRejected: \"bin folder " + fixed_id(4).to_string() + " not found\"");
    EXPECT_EQ(refused("import_media_folder", {{"path", (source_ / "a.mov").string()}}),
              "EditRejected: \"folder is not available: " + (source_ / "a.mov").string() + "\"");
    const std::string bad_mode = call("import_media_folder", {{"path", source}, {"mode", "link"}});
    EXPECT_NE(bad_mode.find("unknown variant `link`, expected one of `copy`, `move`, `reference`"),
              std::string::npos)
        << bad_mode;
    EXPECT_NE(call("import_media_folder", {{"path", source}, {"mode", 3}}).find("expected string or map"),
              std::string::npos);
    // A folder that holds the project is neither copied into it nor moved.
    EXPECT_TRUE(refused("import_media_folder", {{"path", scratch_.path().string()}, {"mode", "move"}})
                    .starts_with("EditRejected: \"folder holds the open project"));
    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(refused("import_media_folder", {{"path", source}, {"mode", "move"}}),
              "EditRejected: \"no project is open\"");
    EXPECT_TRUE(project().media_folders.empty());
    EXPECT_EQ(tree(root_), (std::vector<std::string>{".tavik/", ".tavik/project.tavik"}));
    EXPECT_TRUE(fs::exists(source_ / "a.mov"));
    EXPECT_TRUE(events("media-folders-changed").empty());
}

TEST_F(ImportFolder, AParentBinThatIsMissingEndsAReferenceImportWithoutBins) {
    const std::string parent = fixed_id(7).to_string();
    EXPECT_EQ(refused("import_media_folder", {{"path", source_.string()}, {"parentId", parent}}),
              "EditRejected: \"parent folder " + parent + " not found\"");
    EXPECT_TRUE(project().media_folders.empty());
    EXPECT_TRUE(events("media-folders-changed").empty());
}

}  // namespace
}  // namespace tavik::commands::media::import_folder
