// Bin deletion through the dispatcher on a real project folder: media move
// up into the parent bin and its directory, never deleted; one undo group;
// and the undo of that group.

#include "commands/media/folders.hpp"

#include <gtest/gtest.h>

#include "bin_catalog_fixture.hpp"
#include "media/bin_state.hpp"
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

class DeleteMediaFolder : public project::window_testing::ProjectWindowTest {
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

TEST(BinTree, DescendantsEndOnCyclesAndMovesAreValidated) {
    // 1 > 2 > 3 > 1: a broken file's cycle still ends, and lists the start.
    const std::vector<types::MediaFolder> cycle = {bin(1, "A", 3), bin(2, "B", 1), bin(3, "C", 2)};
    EXPECT_EQ(collect_descendant_folder_ids(fixed_id(1), cycle), (std::vector{fixed_id(2), fixed_id(3), fixed_id(1)}));

    const std::vector<types::MediaFolder> bins = {bin(1, "A"), bin(2, "B", 1), bin(3, "C", 2), bin(4, "D")};
    const auto refusal = [&](std::vector<unsigned> ids, std::optional<unsigned> target) {
        std::vector<utils::Uuid> moving;
        for (unsigned n : ids) moving.push_back(fixed_id(n));
        auto valid = validate_folder_move(moving, target ? std::optional(fixed_id(*target)) : std::nullopt, bins);
        return valid ? std::string() : valid.error();
    };
    EXPECT_EQ(refusal({1}, 3), "a bin cannot be moved into one of its own bins");
    EXPECT_EQ(refusal({4, 2}, 2), "a bin cannot be moved into itself");
    EXPECT_EQ(refusal({1}, 9), "target folder " + fixed_id(9).to_string() + " not found");
    EXPECT_EQ(refusal({9}, std::nullopt), "folder " + fixed_id(9).to_string() + " not found");
    EXPECT_EQ(refusal({3, 4}, 1), "");
    EXPECT_EQ(refusal({}, 1), "");
}

class BinNames : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({}); }
    std::string name_for(std::string_view requested, std::optional<unsigned> parent = std::nullopt) {
        const auto p = project();
        auto named = destination_folder_name(p, parent ? std::optional(fixed_id(*parent)) : std::nullopt, requested,
                                             std::nullopt, std::nullopt);
        return named ? *named : "error: " + named.error().to_string();
    }
};

TEST_F(BinNames, NamesAreSafeAndFreeAmongSiblingsAndOnDisk) {
    edit([&](types::ProjectState& p) { p.media_folders = {bin(1, "Footage"), bin(2, "Takes", 1)}; });
    fs::create_directories(root_ / "Footage");
    const std::pair<const char*, const char*> cases[] = {
        {"a/b:c?", "abc"}, {"   ", "Bin"}, {"con.mov", "con.mov_"}, {"Take 1..", "Take 1"}, {"Footage", "Footage (1)"},
    };
    for (const auto& [requested, expected] : cases) EXPECT_EQ(name_for(requested), expected) << requested;
    edit([&](types::ProjectState& p) { p.media_folders.push_back(bin(3, "Footage (1)")); });
    EXPECT_EQ(name_for("Footage"), "Footage (2)");
    // A stray file of that name in the parent's directory takes the name too;
    // so does a dangling link.
    write_file(root_ / "Footage/Stills", "not a bin");
    EXPECT_EQ(name_for("Stills", 1), "Stills (1)");
    fs::create_symlink(root_ / "nowhere", root_ / "Footage/Gone");
    EXPECT_EQ(name_for("Gone", 1), "Gone (1)");
    EXPECT_EQ(name_for("Takes", 1), "Takes (1)");

    // A bin keeps its own name although its directory exists.
    fs::create_directories(root_ / "Footage/Takes");
    const auto p = project();
    auto own = destination_folder_name(p, fixed_id(1), "Takes", fixed_id(2), std::string("Takes"));
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "Takes");

    // Without a project folder only the siblings count.
    edit([&](types::ProjectState& edited) { edited.project_info.file_path.reset(); });
    EXPECT_EQ(name_for("Stills", 1), "Stills");
}

TEST_F(BinNames, AllNumberedNamesTakenGivesAUniqueOne) {
    edit([&](types::ProjectState& p) {
        p.media_folders.push_back(bin(1, "Clip"));
        for (unsigned n = 1; n <= 999; ++n) p.media_folders.push_back(bin(100 + n, "Clip (" + std::to_string(n) + ")"));
    });
    const std::string named = name_for("Clip");
    ASSERT_TRUE(named.starts_with("Clip (")) << named;
    EXPECT_TRUE(utils::Uuid::parse(named.substr(6, 36))) << named;
}

class BinCommands : public testing::BinCatalogWindowTest {
protected:
    void SetUp() override { open_registered({&register_commands, &sequence_undo::register_commands}); }
    std::string created(nlohmann::json body) {
        const auto answer = ok("create_media_folder", std::move(body));
        return answer.is_object() ? answer["id"].get<std::string>() : "";
    }
    std::optional<std::string> label_of_last_entry() {
        return runtime::block_on([&]() -> runtime::Task<std::optional<std::string>> {
            auto stack = co_await state_->project.undo.lock();
            if (stack->entries().empty()) co_return std::nullopt;
            co_return stack->entries().back().label;
        }());
    }
};

TEST_F(BinCommands, CreateListAndRename) {
    fs::create_directories(root_ / "Footage");
    edit([&](types::ProjectState& p) { p.media_folders = {bin(1, "Footage")}; });
    const auto made = ok("create_media_folder", {{"name", "Footage"}});
    EXPECT_EQ(made["name"], "Footage (1)");
    EXPECT_TRUE(made["parent_id"].is_null());
    EXPECT_EQ(made.begin().key(), "id");  // keys in declaration order: id, name, parent_id
    EXPECT_TRUE(fs::is_directory(root_ / "Footage (1)"));
    EXPECT_EQ(label_of_last_entry(), "New Bin");
    const std::string child = created({{"name", "Day 1"}, {"parentId", fixed_id(1).to_string()}});
    EXPECT_TRUE(fs::is_directory(root_ / "Footage/Day 1"));

    EXPECT_EQ(ok("list_media_folders", nlohmann::json::object()).size(), 2u);  // top level only
    const auto under = ok("list_media_folders", {{"parentId", fixed_id(1).to_string()}});
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0]["id"], child);

    EXPECT_EQ(refused("create_media_folder", {{"name", "X"}, {"parentId", "abc"}}),
              "EditRejected: \"invalid parent_id: invalid UUID 'abc'\"");
    EXPECT_EQ(refused("create_media_folder", {{"name", "X"}, {"parentId", fixed_id(9).to_string()}}),
              "EditRejected: \"parent folder " + fixed_id(9).to_string() + " not found\"");
    EXPECT_EQ(refused("list_media_folders", {{"parentId", "abc"}}), "EditRejected: \"invalid parent_id: invalid UUID 'abc'\"");

    // A rename moves the directory with the media inside it.
    write_file(root_ / "Footage/Day 1/a.mov", "a");
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(10, root_ / "Footage/Day 1/a.mov", utils::Uuid::parse(child))};
    });
    EXPECT_EQ(ok("rename_media_folder", {{"folderId", child}, {"newName", "Day: 2"}}), nullptr);
    EXPECT_TRUE(fs::exists(root_ / "Footage/Day 2/a.mov"));
    EXPECT_FALSE(fs::exists(root_ / "Footage/Day 1"));
    EXPECT_EQ(project().media_items[0].file_path, (root_ / "Footage/Day 2/a.mov").string());
    EXPECT_EQ(label_of_last_entry(), "Rename Bin");

    // To its own name: kept, and still one more entry.
    const std::size_t entries = undo_entries();
    EXPECT_EQ(ok("rename_media_folder", {{"folderId", child}, {"newName", "Day 2"}}), nullptr);
    EXPECT_EQ(project().media_folders[2].name, "Day 2");
    EXPECT_EQ(undo_entries(), entries + 1);
    EXPECT_EQ(refused("rename_media_folder", {{"folderId", fixed_id(9).to_string()}, {"newName", "x"}}),
              "EditRejected: \"folder " + fixed_id(9).to_string() + " not found\"");

    // Undoing the rename brings the directory and the path back.
    ok("undo", nlohmann::json::object());
    ok("undo", nlohmann::json::object());
    EXPECT_TRUE(fs::exists(root_ / "Footage/Day 1/a.mov"));
    EXPECT_EQ(project().media_items[0].file_path, (root_ / "Footage/Day 1/a.mov").string());

    // The rename to its own name left the bins as they were: only the
    // second undo changes them, and only it is committed.
    EXPECT_EQ(change_kinds(),
              "media-bin-create-folder\nmedia-bin-create-folder\nmedia-bin-rename-folder\nmedia-bin-undo-redo\n");
}

// Undo and redo of a bin change commit the document they leave, so the
// catalogue never holds a bin the window no longer shows.
TEST_F(BinCommands, UndoAndRedoOfABinChangeReachTheCatalogue) {
    created({{"name", "Selects"}});
    const auto bins_in_catalogue = [&] {
        return sql("SELECT locator LIKE '%Selects%' FROM project_path_bindings WHERE binding_key = "
                   "'device.media_folders'");
    };
    EXPECT_EQ(bins_in_catalogue(), "1\n");
    ok("undo", nlohmann::json::object());
    EXPECT_TRUE(project().media_folders.empty());
    EXPECT_EQ(change_kinds(), "media-bin-create-folder\nmedia-bin-undo-redo\n");
    EXPECT_EQ(bins_in_catalogue(), "0\n");
    ok("redo", nlohmann::json::object());
    EXPECT_EQ(change_kinds(), "media-bin-create-folder\nmedia-bin-undo-redo\nmedia-bin-undo-redo\n");
    EXPECT_EQ(bins_in_catalogue(), "1\n");
}

TEST_F(BinCommands, MovingBins) {
    edit([&](types::ProjectState& p) {
        p.media_folders = {bin(1, "A"), bin(2, "Takes", 1), bin(3, "B"), bin(4, "Takes", 3), bin(5, "Target")};
    });
    for (const char* dir : {"A/Takes", "B/Takes", "Target"}) fs::create_directories(root_ / dir);
    write_file(root_ / "B/Takes/t.mov", "t");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(10, root_ / "B/Takes/t.mov", fixed_id(4))}; });
    const auto ids = [&](std::initializer_list<unsigned> ns) {
        nlohmann::json out = nlohmann::json::array();
        for (unsigned n : ns) out.push_back(fixed_id(n).to_string());
        return out;
    };

    EXPECT_EQ(refused("move_media_folders", {{"folderIds", ids({1})}, {"targetFolderId", fixed_id(2).to_string()}}),
              "EditRejected: \"a bin cannot be moved into one of its own bins\"");
    EXPECT_EQ(refused("move_media_folders", {{"folderIds", ids({9})}}),
              "EditRejected: \"folder " + fixed_id(9).to_string() + " not found\"");
    EXPECT_EQ(refused("move_media_folders", {{"folderIds", nlohmann::json::array({"x"})}, {"targetFolderId", "y"}}),
              "EditRejected: \"invalid target_folder_id: invalid UUID 'y'\"");
    // Already there: nothing at all.
    EXPECT_EQ(ok("move_media_folders", {{"folderIds", ids({1, 3})}}), nullptr);
    EXPECT_EQ(undo_entries(), 0u);

    // Two bins named Takes into one target, in bin list order.
    EXPECT_EQ(ok("move_media_folders", {{"folderIds", ids({4, 2})}, {"targetFolderId", fixed_id(5).to_string()}}),
              nullptr);
    auto p = project();
    EXPECT_EQ(p.media_folders[1], bin(2, "Takes", 5));
    EXPECT_EQ(p.media_folders[3], bin(4, "Takes (1)", 5));
    EXPECT_TRUE(fs::is_directory(root_ / "Target/Takes"));
    EXPECT_TRUE(fs::exists(root_ / "Target/Takes (1)/t.mov"));
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "Target/Takes (1)/t.mov").string());
    EXPECT_EQ(undo_entries(), 1u);

    ok("undo", nlohmann::json::object());
    p = project();
    EXPECT_EQ(p.media_folders[3], bin(4, "Takes", 3));
    EXPECT_TRUE(fs::exists(root_ / "B/Takes/t.mov"));
    EXPECT_EQ(change_kinds(), "media-bin-move-folder\nmedia-bin-undo-redo\n");
}

// The disk refuses the directory move (the target's directory is a file):
// bins and directories stay as they were, nothing is recorded.
TEST_F(BinCommands, ADirectoryMoveTheDiskRefusesChangesNothing) {
    edit([&](types::ProjectState& p) { p.media_folders = {bin(1, "Clips"), bin(2, "Target")}; });
    write_file(root_ / "Clips/a.mov", "a");
    write_file(root_ / "Target", "a file where the directory should be");
    const auto before = project().media_folders;
    const std::string failure = refused("move_media_folders", {{"folderIds", {fixed_id(1).to_string()}},
                                                               {"targetFolderId", fixed_id(2).to_string()}});
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(project().media_folders, before);
    EXPECT_TRUE(fs::exists(root_ / "Clips/a.mov"));
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_EQ(change_kinds(), "");
}

TEST_F(BinCommands, MovingMediaIntoABin) {
    edit([&](types::ProjectState& p) { p.media_folders = {bin(1, "Footage"), bin(2, "Day 1", 1)}; });
    write_file(root_ / "a.mov", "a");
    write_file(root_ / "Footage/Day 1/b.mov", "b");
    write_file(scratch_.path() / "outside/c.mov", "c");
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(10, root_ / "a.mov"), item_at(11, root_ / "gone.mov"),
                         item_at(12, scratch_.path() / "outside/c.mov"), item_at(13, root_ / "Footage/Day 1/b.mov", fixed_id(2))};
        p.media_items[1].is_offline = true;
    });
    const nlohmann::json all = {fixed_id(10).to_string(), fixed_id(11).to_string(), fixed_id(12).to_string(),
                                fixed_id(99).to_string(), fixed_id(10).to_string()};
    EXPECT_EQ(ok("move_media_to_folder", {{"mediaIds", all}, {"targetFolderId", fixed_id(2).to_string()}}), nullptr);
    auto p = project();
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(p.media_items[i].folder_id, fixed_id(2)) << i;
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "Footage/Day 1/a.mov").string());
    EXPECT_TRUE(fs::exists(root_ / "Footage/Day 1/a.mov"));
    EXPECT_EQ(p.media_items[1].file_path, (root_ / "gone.mov").string());  // offline: only its bin
    EXPECT_EQ(p.media_items[2].file_path, (scratch_.path() / "outside/c.mov").string());  // outside: likewise
    EXPECT_EQ(label_of_last_entry(), "Move to Bin");
    EXPECT_EQ(undo_entries(), 1u);

    // Without a target: into the project folder itself, at the top level.
    EXPECT_EQ(ok("move_media_to_folder", {{"mediaIds", {fixed_id(13).to_string()}}}), nullptr);
    p = project();
    EXPECT_EQ(p.media_items[3].folder_id, std::nullopt);
    EXPECT_EQ(p.media_items[3].file_path, (root_ / "b.mov").string());

    ok("undo", nlohmann::json::object());
    ok("undo", nlohmann::json::object());
    p = project();
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "a.mov").string());
    EXPECT_TRUE(fs::exists(root_ / "a.mov"));
    EXPECT_EQ(p.media_items[0].folder_id, std::nullopt);
    EXPECT_EQ(p.media_items[3].folder_id, fixed_id(2));
    EXPECT_TRUE(fs::exists(root_ / "Footage/Day 1/b.mov"));

    // Ids naming no item: the bin's directory is still made, nothing recorded.
    edit([&](types::ProjectState& edited) { edited.media_folders.push_back(bin(3, "Empty")); });
    const std::size_t entries = undo_entries();
    EXPECT_EQ(ok("move_media_to_folder", {{"mediaIds", {fixed_id(98).to_string()}}, {"targetFolderId", fixed_id(3).to_string()}}),
              nullptr);
    EXPECT_TRUE(fs::is_directory(root_ / "Empty"));
    EXPECT_EQ(undo_entries(), entries);
    EXPECT_EQ(refused("move_media_to_folder", {{"mediaIds", nlohmann::json::array()}, {"targetFolderId", fixed_id(9).to_string()}}),
              "EditRejected: \"target folder " + fixed_id(9).to_string() + " not found\"");
    EXPECT_EQ(refused("move_media_to_folder", {{"mediaIds", {"bad"}}}), "EditRejected: \"invalid media_id: invalid UUID 'bad'\"");
    EXPECT_TRUE(change_kinds().starts_with("media-bin-move-files\nmedia-bin-move-files\n")) << change_kinds();
}

TEST_F(BinCommands, InspectingADeletion) {
    edit([&](types::ProjectState& p) { p.media_folders = {bin(1, "A"), bin(2, "B", 1), bin(3, "C")}; });
    write_file(root_ / "A/a.mov", "12345");
    write_file(root_ / "A/B/b.mov", "123");
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(10, root_ / "A/B/b.mov", fixed_id(2)), item_at(11, root_ / "C/x.mov", fixed_id(3)),
                         item_at(12, root_ / "A/a.mov", fixed_id(1)), item_at(13, root_ / "A/missing.mov", fixed_id(1))};
    });
    const auto inspection =
        ok("inspect_media_folder_delete", {{"folderIds", {fixed_id(2).to_string(), fixed_id(1).to_string()}}});
    EXPECT_EQ(inspection.dump(), nlohmann::json::parse(R"({"folderCount":2,"fileCount":3,"totalBytes":8,"mediaIds":[")" +
                                                       fixed_id(10).to_string() + "\",\"" + fixed_id(12).to_string() +
                                                       "\",\"" + fixed_id(13).to_string() + "\"]}")
                                     .dump());
    EXPECT_EQ(refused("inspect_media_folder_delete", {{"folderIds", {fixed_id(1).to_string(), "nope"}}}),
              "EditRejected: \"invalid folder_id: invalid UUID 'nope'\"");
    EXPECT_EQ(refused("inspect_media_folder_delete", {{"folderIds", {fixed_id(9).to_string()}}}),
              "EditRejected: \"folder " + fixed_id(9).to_string() + " not found\"");
}

// Undoing a bin change leaves an item that was removed from the Media Bin
// removed: the nil id is no bin that went missing.
TEST_F(BinCommands, UndoKeepsItemsRemovedFromTheBin) {
    edit([&](types::ProjectState& p) { p.media_items = {item_at(10, root_ / "a.mov", utils::Uuid{})}; });
    created({{"name", "New"}});
    ok("undo", nlohmann::json::object());
    EXPECT_EQ(project().media_items[0].folder_id, utils::Uuid{});
}

TEST_F(BinCommands, APersistFailureKeepsTheChangeAndAnswersTheError) {
    // A window whose catalogue handle was never set up but that names a
    // project.
    auto bare = state::app::testing::make_main_state("Film");
    runtime::block_on([&]() -> runtime::Task<void> {
        auto id = co_await bare->project.project_id.write();
        *id = kId;
    }());
    auto made = runtime::block_on(create_media_folder_inner_locked("Loose", std::nullopt, *bare));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "Internal error: Media Bin catalog is unavailable");
    EXPECT_EQ(runtime::block_on([&]() -> runtime::Task<std::size_t> {
                  auto p = co_await bare->project.project.read();
                  co_return p->media_folders.size();
              }()),
              1u);
}

}  // namespace
}  // namespace tavik::commands::media::folders
