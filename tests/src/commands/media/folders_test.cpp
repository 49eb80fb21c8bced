// Bin deletion through the dispatcher on a real project folder: media move
// up into the parent bin and its directory, never deleted; one undo group;
// and the undo of that group.

#include "commands/media/folders.hpp"

#include <gtest/gtest.h>

#include "commands/media/bin_state.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::media::folders {
namespace {

namespace fs = std::filesystem;
using project::window_testing::fixed_id;
using project::window_testing::read_file;
using project::window_testing::write_file;

types::MediaFolder bin(unsigned id, std::string name, std::optional<unsigned> parent = std::nullopt) {
    return {fixed_id(id), std::move(name), parent ? std::optional(fixed_id(*parent)) : std::nullopt};
}

TEST(BinTree, DescendantsMembershipsAndLayoutEntries) {
    const std::vector<types::MediaFolder> bins = {bin(1, "A"), bin(2, "B", 1), bin(3, "C", 2), bin(4, "D", 1),
                                                  bin(5, "E")};
    EXPECT_EQ(collect_descendant_folder_ids(fixed_id(1), bins), (std::vector{fixed_id(2), fixed_id(3), fixed_id(4)}));
    EXPECT_TRUE(collect_descendant_folder_ids(fixed_id(5), bins).empty());

    std::vector<types::MediaItem> items(3);
    for (unsigned i = 0; i < 3; ++i) items[i].id = fixed_id(10 + i);
    items[0].folder_id = fixed_id(1);
    items[2].folder_id = fixed_id(2);
    const auto members = memberships_of(items, {fixed_id(12), fixed_id(10)});
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], (Membership{fixed_id(10), fixed_id(1)}));
    EXPECT_EQ(members[1], (Membership{fixed_id(12), fixed_id(2)}));

    const auto entry = bin_layout_entry("Delete Bin", bins, {bins[4]}, members, {});
    EXPECT_EQ(entry.label, "Delete Bin");
    ASSERT_EQ(entry.forward.size(), 1u);
    const auto& forward = std::get<state::undo_action::RestoreMediaBins>(
        std::get<state::undo_action::Project>(entry.forward[0]).action);
    EXPECT_EQ(forward.folders.size(), 1u);
    const auto& inverse = std::get<state::undo_action::RestoreMediaBins>(
        std::get<state::undo_action::Project>(entry.inverse[0]).action);
    EXPECT_EQ(inverse.folders, bins);
    EXPECT_EQ(inverse.placements, members);
}

class DeleteMediaFolder : public project::window_window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&register_commands, &sequence_undo::register_commands}); }
    nlohmann::json target(unsigned id) { return {{"folderId", fixed_id(id).to_string()}}; }
};

TEST_F(DeleteMediaFolder, NestedBinsEmptyIntoTheParentAndUndoPutsThemBack) {
    // Top > Shots > Takes, files in both deleted bins; one name collides above.
    write_file(root_ / "Top/Shots/a.mov", "a");
    write_file(root_ / "Top/Shots/Takes/b.mov", "b");
    write_file(root_ / "Top/b.mov", "already above");
    write_file(scratch_.path() / "outside/ref.mov", "r");
    edit([&](types::ProjectState& p) {
        p.media_folders = {bin(1, "Top"), bin(2, "Shots", 1), bin(3, "Takes", 2)};
        p.media_items = {item_at(10, root_ / "Top/Shots/a.mov", fixed_id(2)),
                         item_at(11, root_ / "Top/Shots/Takes/b.mov", fixed_id(3)),
                         item_at(12, scratch_.path() / "outside/ref.mov", fixed_id(3)),
                         item_at(13, root_ / "Top/Shots/offline.mov", fixed_id(2))};
        p.media_items[3].is_offline = true;
    });

    EXPECT_EQ(ok("delete_media_folder", target(2)), nullptr);
    auto p = project();
    EXPECT_EQ(p.media_folders, std::vector{bin(1, "Top")});
    for (const auto& item : p.media_items) EXPECT_EQ(item.folder_id, fixed_id(1)) << item.file_name;
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "Top/a.mov").string());
    EXPECT_EQ(p.media_items[1].file_path, (root_ / "Top/b (2).mov").string());
    EXPECT_EQ(p.media_items[1].file_name, "b (2).mov");
    EXPECT_EQ(p.media_items[2].file_path, (scratch_.path() / "outside/ref.mov").string());
    EXPECT_EQ(read_file(root_ / "Top/b.mov"), "already above");
    EXPECT_EQ(read_file(root_ / "Top/b (2).mov"), "b");
    EXPECT_FALSE(fs::exists(root_ / "Top/Shots"));  // emptied, child first
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(undo_entries(), 1u);

    ok("undo", nlohmann::json::object());
    p = project();
    EXPECT_EQ(p.media_folders, (std::vector{bin(1, "Top"), bin(2, "Shots", 1), bin(3, "Takes", 2)}));
    EXPECT_EQ(p.media_items[0].folder_id, fixed_id(2));
    EXPECT_EQ(p.media_items[1].folder_id, fixed_id(3));
    EXPECT_EQ(p.media_items[1].file_path, (root_ / "Top/Shots/Takes/b.mov").string());
    EXPECT_EQ(read_file(root_ / "Top/Shots/a.mov"), "a");
    EXPECT_EQ(read_file(root_ / "Top/Shots/Takes/b.mov"), "b");
}

// Two items of one file: the second move finds its source gone, which is
// only a warning; both items follow the file that moved.
TEST_F(DeleteMediaFolder, AFileThatCannotMoveStaysAndTheDeletionGoesOn) {
    write_file(root_ / "Shots/shared.mov", "s");
    edit([&](types::ProjectState& p) {
        p.media_folders = {bin(1, "Shots")};
        p.media_items = {item_at(10, root_ / "Shots/shared.mov", fixed_id(1)),
                         item_at(11, root_ / "Shots/shared.mov", fixed_id(1))};
    });
    EXPECT_EQ(ok("delete_media_folder", target(1)), nullptr);
    const auto p = project();
    EXPECT_TRUE(p.media_folders.empty());
    for (const auto& item : p.media_items) {
        EXPECT_EQ(item.file_path, (root_ / "shared.mov").string());
        EXPECT_EQ(item.folder_id, std::nullopt);
    }
    EXPECT_EQ(read_file(root_ / "shared.mov"), "s");
    EXPECT_FALSE(fs::exists(root_ / "Shots"));
}

TEST_F(DeleteMediaFolder, RefusalsChangeNothing) {
    edit([&](types::ProjectState& p) { p.media_folders = {bin(1, "Top")}; });
    EXPECT_TRUE(refused("delete_media_folder", {{"folderId", "not-a-uuid"}}).starts_with("EditRejected: \"invalid folder_id: "));
    const std::string missing = fixed_id(9).to_string();
    EXPECT_EQ(refused("delete_media_folder", {{"folderId", missing}}), "EditRejected: \"folder " + missing + " not found\"");
    EXPECT_EQ(project().media_folders, std::vector{bin(1, "Top")});
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(DeleteMediaFolder, WithoutAProjectFolderOnlyTheBinsChange) {
    edit([&](types::ProjectState& p) {
        p.project_info.file_path.reset();
        p.media_folders = {bin(1, "Top")};
        p.media_items = {item_at(10, root_ / "Top/a.mov", fixed_id(1))};
    });
    write_file(root_ / "Top/a.mov", "a");
    EXPECT_EQ(ok("delete_media_folder", target(1)), nullptr);
    const auto p = project();
    EXPECT_TRUE(p.media_folders.empty());
    EXPECT_EQ(p.media_items[0].folder_id, std::nullopt);
    EXPECT_EQ(read_file(root_ / "Top/a.mov"), "a");
}

}  // namespace
}  // namespace tavik::commands::media::folders
