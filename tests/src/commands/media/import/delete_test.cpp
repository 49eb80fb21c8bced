// Deleting media from the Media Bin and removing it from the project,
// through the dispatcher on a real project folder registered in a scratch
// catalogue: the refusals, shared sources, the states a failing Trash mover
// leaves behind (read back from the catalogue with sqlite3), real moves to
// the user's Trash seen by trash-list, and the undo of each.

#include "commands/media/import/delete.hpp"

#include <cstdlib>
#include <cstdio>

#include <gtest/gtest.h>

#include "../bin_catalog_fixture.hpp"
#include "commands/media/import/remove.hpp"
#include "persistence/trash/trash_platform.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "support/one_clip_sequence.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;
using project::window_testing::fixed_id;
using project::window_testing::write_file;

// The standard output of a shell command.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class MediaBinDelete : public testing::BinCatalogWindowTest {
protected:
    void SetUp() override {
        open_registered({&register_delete_commands, &register_remove_commands, &sequence_undo::register_commands});
        write_file(root_ / "Footage/a.mov", "a");
        write_file(root_ / "Footage/b.mov", "b");
        write_file(root_ / "Footage/c.mov", "c");
        edit([&](types::ProjectState& p) {
            p.media_folders = {{fixed_id(1), "Footage", std::nullopt}};
            p.media_items = {item_at(10, root_ / "Footage/a.mov", fixed_id(1)),
                             item_at(11, root_ / "Footage/b.mov", fixed_id(1)),
                             item_at(12, root_ / "Footage/c.mov")};
            p.is_dirty = false;
        });
    }

    std::string id(unsigned n) { return fixed_id(n).to_string(); }
    nlohmann::json ids(std::initializer_list<unsigned> ns) {
        nlohmann::json out = nlohmann::json::array();
        for (unsigned n : ns) out.push_back(id(n));
        return out;
    }
    const types::MediaItem& item(const types::ProjectState& p, unsigned n) {
        for (const auto& m : p.media_items) {
            if (m.id == fixed_id(n)) return m;
        }
        static const types::MediaItem none;
        ADD_FAILURE() << "no item " << n;
        return none;
    }
    // "bin|availability" of an item's asset in the catalogue; an offline item
    // is "missing".
    std::string catalogued(unsigned n) {
        return sql("SELECT json_extract(a.metadata_json, '$.folder_id'), l.availability FROM assets a JOIN "
                   "asset_locations l ON l.asset_id = a.id AND l.project_id = a.project_id WHERE a.id = '" + id(n) +
                   "'");
    }
    Result<MediaItemsDeleteResult> delete_with(std::vector<std::string> texts, TrashMover mover,
                                               std::optional<state::LocalProjectCatalog> catalog) {
        return runtime::block_on(delete_media_items_inner_with_catalog(*state_, std::move(texts), true,
                                                                        std::move(catalog), std::move(mover)));
    }
    // From now on every catalogue commit fails.
    void break_catalogue() {
        repository_.exec("CREATE TRIGGER IF NOT EXISTS refuse BEFORE INSERT ON revisions BEGIN "
                         "SELECT RAISE(ABORT, 'catalogue refuses'); END;");
    }
    std::string nil = utils::Uuid{}.to_string();
};

TEST_F(MediaBinDelete, RefusalsComeBeforeAnyChange) {
    edit([&](types::ProjectState& p) { p.media_items[2].folder_id = utils::Uuid{}; });  // c is out of the bin
    const struct {
        nlohmann::json ids;
        std::string refusal;
    } cases[] = {
        {nlohmann::json::array({"abc"}), "EditRejected: \"invalid media_id: invalid UUID 'abc'\""},
        // A repeat is refused before the ids are looked up.
        {ids({99, 99}), "EditRejected: \"duplicate media ids in delete request\""},
        {ids({10, 12}), "MediaNotFound: {\"media_id\":\"" + id(12) + "\",\"path\":\"\"}"},
        {ids({10, 99}), "MediaNotFound: {\"media_id\":\"" + id(99) + "\",\"path\":\"\"}"},
    };
    const types::ProjectState before = project();
    for (const auto& c : cases) {
        EXPECT_EQ(refused("delete_media_items", {{"mediaIds", c.ids}, {"trashOriginalFiles", false}}), c.refusal);
        EXPECT_EQ(project().media_items, before.media_items);
    }
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_EQ(change_kinds(), "");

    const auto empty = ok("delete_media_items", {{"mediaIds", nlohmann::json::array()}, {"trashOriginalFiles", true}});
    EXPECT_EQ(empty, nlohmann::json::parse(R"({"items":[],"warning":null})"));
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(MediaBinDelete, WithoutTrashItemsLeaveTheBinOnlyAndUndoPutsThemBack) {
    const auto answer = ok("delete_media_items", {{"mediaIds", ids({11, 10})}, {"trashOriginalFiles", false}});
    ASSERT_EQ(answer["items"].size(), 2u);
    EXPECT_EQ(answer["items"][0]["id"], id(11));  // request order
    EXPECT_EQ(answer["items"][0]["folder_id"], nil);
    EXPECT_EQ(answer["items"][0]["is_offline"], false);
    EXPECT_TRUE(answer["warning"].is_null());
    EXPECT_TRUE(fs::exists(root_ / "Footage/a.mov"));
    auto p = project();
    EXPECT_EQ(p.media_items.size(), 3u);  // still in the project for its clips
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(change_kinds(), "media-bin-delete\n");
    EXPECT_EQ(catalogued(10), nil + "|available\n");

    // A second deletion of the same item finds it gone from the bin.
    EXPECT_EQ(refused("delete_media_item", {{"mediaId", id(10)}, {"trashOriginalFile", false}}),
              "MediaNotFound: {\"media_id\":\"" + id(10) + "\",\"path\":\"\"}");

    ok("undo", nlohmann::json::object());
    p = project();
    EXPECT_EQ(item(p, 10).folder_id, fixed_id(1));
    EXPECT_EQ(item(p, 11).folder_id, fixed_id(1));
}

TEST_F(MediaBinDelete, SharedSourcesAndTheTrash) {
    // d is b again through a link to its folder: the same source.
    fs::create_directory_symlink(root_ / "Footage", root_ / "Alias");
    edit([&](types::ProjectState& p) { p.media_items.push_back(item_at(13, root_ / "Alias/b.mov", fixed_id(1))); });
    EXPECT_EQ(refused("delete_media_items", {{"mediaIds", ids({11})}, {"trashOriginalFiles", true}}),
              "EditRejected: \"another Media Bin item shares source file " + (root_ / "Footage/b.mov").string() + "\"");
    EXPECT_TRUE(fs::exists(root_ / "Footage/b.mov"));
    EXPECT_EQ(undo_entries(), 0u);

    // Both in one request: one move, both offline.
    std::vector<fs::path> moved;
    auto mover = [&](const fs::path& path) -> Result<void> {
        moved.push_back(path);
        return {};
    };
    auto both = delete_with({id(11), id(13)}, mover, catalog_);
    ASSERT_TRUE(both) << both.error().to_string();
    EXPECT_EQ(moved, std::vector<fs::path>{root_ / "Footage/b.mov"});
    ASSERT_EQ(both->items.size(), 2u);
    EXPECT_TRUE(both->items[0].is_offline && both->items[1].is_offline);

    // An item already out of the bin no longer blocks the Trash for a.
    edit([&](types::ProjectState& p) { p.media_items.push_back(item_at(14, root_ / "Footage/a.mov", utils::Uuid{})); });
    moved.clear();
    auto alone = delete_with({id(10)}, mover, catalog_);
    ASSERT_TRUE(alone) << alone.error().to_string();
    EXPECT_EQ(moved, std::vector<fs::path>{root_ / "Footage/a.mov"});
}

TEST_F(MediaBinDelete, AFirstMoveThatFailsRestoresTheBin) {
    auto refuse = [](const fs::path&) -> Result<void> { return std::unexpected(TavikError::io("trash is full")); };
    auto failed = delete_with({id(10), id(11)}, refuse, catalog_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "IO error: trash is full");
    const auto p = project();
    EXPECT_EQ(item(p, 10).folder_id, fixed_id(1));
    EXPECT_FALSE(item(p, 10).is_offline);
    EXPECT_FALSE(p.is_dirty);
    EXPECT_EQ(undo_entries(), 0u);
    // Removed first, then restored: two commits, the last one the bin as it was.
    EXPECT_EQ(change_kinds(), "media-bin-delete\nmedia-bin-delete\n");
    EXPECT_EQ(catalogued(10), id(1) + "|available\n");

    // When the restoring commit fails too, both failures are answered and
    // the catalogue keeps the removed state.
    auto refuse_and_break = [&](const fs::path&) -> Result<void> {
        break_catalogue();
        return std::unexpected(TavikError::io("trash is full"));
    };
    auto unrestored = delete_with({id(10)}, refuse_and_break, catalog_);
    ASSERT_FALSE(unrestored);
    EXPECT_TRUE(unrestored.error().to_string().starts_with(
        "IO error: moving source to Trash failed and restoring Media Bin state could not be persisted: IO error: "
        "trash is full; "))
        << unrestored.error().to_string();
    EXPECT_NE(unrestored.error().to_string().find("catalogue refuses"), std::string::npos);
    EXPECT_EQ(item(project(), 10).folder_id, fixed_id(1));
    EXPECT_FALSE(item(project(), 10).is_offline);
    EXPECT_EQ(catalogued(10), nil + "|missing\n");
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(MediaBinDelete, AFailedFirstCommitMovesNothing) {
    break_catalogue();
    std::size_t moves = 0;
    auto count = [&](const fs::path&) -> Result<void> {
        ++moves;
        return {};
    };
    auto failed = delete_with({id(10)}, count, catalog_);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("catalogue refuses"), std::string::npos) << failed.error().to_string();
    EXPECT_EQ(moves, 0u);
    const auto p = project();
    EXPECT_EQ(item(p, 10).folder_id, fixed_id(1));
    EXPECT_FALSE(p.is_dirty);
    EXPECT_EQ(undo_entries(), 0u);
}

// The Trash mover fails at the second of three files: the first is in the
// Trash, all three are out of the bin, only the first offline; the commit
// and the undo entry record exactly that.
TEST_F(MediaBinDelete, ALaterMoveThatFailsFinishesPartially) {
    std::vector<fs::path> tried;
    auto second_fails = [&](const fs::path& path) -> Result<void> {
        tried.push_back(path);
        if (tried.size() == 2) return std::unexpected(TavikError::io("device busy"));
        return project::trash_platform::move_to_os_trash(path);
    };
    auto done = delete_with({id(10), id(11), id(12)}, second_fails, catalog_);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(tried.size(), 2u);  // the third is not tried
    EXPECT_EQ(done->warning, "some original files moved to Trash before a later move failed; Media Bin items were "
                             "removed, but some originals remain: IO error: device busy");
    ASSERT_EQ(done->items.size(), 3u);
    EXPECT_TRUE(done->items[0].is_offline);
    EXPECT_FALSE(done->items[1].is_offline);
    EXPECT_FALSE(done->items[2].is_offline);
    EXPECT_FALSE(fs::exists(root_ / "Footage/a.mov"));
    EXPECT_TRUE(fs::exists(root_ / "Footage/b.mov"));
    EXPECT_TRUE(fs::exists(root_ / "Footage/c.mov"));
    for (unsigned n : {10u, 11u, 12u}) EXPECT_EQ(item(project(), n).folder_id, utils::Uuid{}) << n;
    EXPECT_EQ(catalogued(10), nil + "|missing\n");
    EXPECT_EQ(catalogued(11), nil + "|available\n");
    EXPECT_EQ(undo_entries(), 1u);

    ok("undo", nlohmann::json::object());
    const auto p = project();
    EXPECT_EQ(item(p, 10).folder_id, fixed_id(1));
    EXPECT_TRUE(item(p, 10).is_offline);  // its file is in the Trash
    EXPECT_EQ(item(p, 12).folder_id, std::nullopt);
    EXPECT_FALSE(item(p, 12).is_offline);
}

TEST_F(MediaBinDelete, ALaterFailureWhoseRecoveryCannotBeCommittedStillSucceeds) {
    unsigned calls = 0;
    auto second_fails = [&](const fs::path&) -> Result<void> {
        if (++calls == 1) return {};
        break_catalogue();
        return std::unexpected(TavikError::io("device busy"));
    };
    auto done = delete_with({id(10), id(11)}, second_fails, catalog_);
    ASSERT_TRUE(done) << done.error().to_string();
    ASSERT_TRUE(done->warning);
    EXPECT_TRUE(done->warning->starts_with("some original files moved to Trash before a later move failed; Media Bin "
                                           "items were removed, but the recovery state could not be persisted: IO "
                                           "error: device busy; "))
        << *done->warning;
    EXPECT_NE(done->warning->find("catalogue refuses"), std::string::npos);
    // The catalogue keeps the first commit: every requested item offline.
    EXPECT_EQ(catalogued(11), nil + "|missing\n");
    EXPECT_FALSE(item(project(), 11).is_offline);
    EXPECT_EQ(undo_entries(), 1u);
}

TEST_F(MediaBinDelete, AnUnregisteredProjectCommitsNothing) {
    unregister();
    const auto answer = ok("delete_media_items", {{"mediaIds", ids({10})}, {"trashOriginalFiles", false}});
    EXPECT_EQ(answer["items"][0]["folder_id"], nil);
    EXPECT_EQ(change_kinds(), "");
    EXPECT_EQ(undo_entries(), 1u);
}

// Real moves through the dispatcher into the user's Trash (the test
// program's own private data folder), seen by trash-list.
TEST_F(MediaBinDelete, TrashedFilesAreInTheUsersTrash) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr);
    ASSERT_TRUE(std::string(data_home).find("tavik-test-home-") != std::string::npos) << "not a private data folder";
    fs::remove(root_ / "Footage/b.mov");  // already gone: counts as moved
    const auto answer = ok("delete_media_items", {{"mediaIds", ids({10, 11})}, {"trashOriginalFiles", true}});
    ASSERT_EQ(answer["items"].size(), 2u);
    EXPECT_EQ(answer["items"][0]["is_offline"], true);
    EXPECT_EQ(answer["items"][1]["is_offline"], true);
    EXPECT_FALSE(fs::exists(root_ / "Footage/a.mov"));
    const std::string listed = output_of("XDG_DATA_HOME='" + std::string(data_home) + "' trash-list 2>/dev/null");
    EXPECT_NE(listed.find((root_ / "Footage/a.mov").string()), std::string::npos) << listed;
    EXPECT_EQ(listed.find((root_ / "Footage/b.mov").string()), std::string::npos) << listed;
    EXPECT_EQ(catalogued(10), nil + "|missing\n");

    const auto one = ok("delete_media_item", {{"mediaId", id(12)}, {"trashOriginalFile", true}});
    EXPECT_EQ(one["id"], id(12));
    EXPECT_EQ(one["is_offline"], true);

    ok("undo", nlohmann::json::object());
    ok("undo", nlohmann::json::object());
    const auto p = project();
    EXPECT_EQ(item(p, 10).folder_id, fixed_id(1));
    EXPECT_TRUE(item(p, 10).is_offline);
    EXPECT_EQ(item(p, 12).folder_id, std::nullopt);
}

TEST_F(MediaBinDelete, InspectionCountsRepeatsAndClipUses) {
    edit([&](types::ProjectState& p) {
        p.sequences.push_back(test::one_clip_sequence({.media = fixed_id(11), .width = 64, .height = 36}));
    });
    EXPECT_EQ(ok("inspect_media_item_delete", {{"mediaIds", ids({11, 10, 11})}}),
              nlohmann::json::parse(R"({"fileCount":3,"inUseCount":2})"));
    // Deleting a used item is allowed: it stays for its clips.
    ok("delete_media_items", {{"mediaIds", ids({11})}, {"trashOriginalFiles", false}});
    EXPECT_EQ(refused("inspect_media_item_delete", {{"mediaIds", ids({11})}}),
              "MediaNotFound: {\"media_id\":\"" + id(11) + "\",\"path\":\"\"}");
}

TEST_F(MediaBinDelete, RemovingFromTheProject) {
    edit([&](types::ProjectState& p) {
        p.sequences.push_back(test::one_clip_sequence({.media = fixed_id(11), .width = 64, .height = 36}));
    });
    runtime::block_on([&]() -> runtime::Task<void> {
        auto loaded = co_await state_->project.media_by_id.write();
        (*loaded)[fixed_id(11)] = item_at(11, root_ / "Footage/b.mov");
    }());

    EXPECT_EQ(ok("remove_media_item", {{"mediaId", id(99)}, {"force", false}}), nullptr);  // nothing there
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_EQ(refused("remove_media_item", {{"mediaId", "nope"}, {"force", true}}),
              "EditRejected: \"invalid media_id: invalid UUID 'nope'\"");
    EXPECT_EQ(refused("remove_media_item", {{"mediaId", id(11)}, {"force", false}}),
              "EditRejected: \"media item " + id(11) + " is in use by one or more clips\"");
    EXPECT_EQ(project().media_items.size(), 3u);

    EXPECT_EQ(ok("remove_media_item", {{"mediaId", id(11)}, {"force", true}}), nullptr);
    auto p = project();
    ASSERT_EQ(p.media_items.size(), 2u);
    EXPECT_EQ(p.media_items[1].id, fixed_id(12));
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(change_kinds(), "");  // the save writes the removal
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto loaded = co_await state_->project.media_by_id.read();
        co_return !loaded->contains(fixed_id(11));
    }()));

    ok("undo", nlohmann::json::object());
    p = project();
    ASSERT_EQ(p.media_items.size(), 3u);
    EXPECT_EQ(p.media_items[1].id, fixed_id(11));  // back at its index
}

TEST(DeleteEntryIdentity, ParentsResolveTheFinalNameStays) {
    test::ScratchDir scratch{"delete-identity"};
    const fs::path real = fs::canonical(scratch.path());
    write_file(real / "dir/a.mov", "a");
    fs::create_directory_symlink(real / "dir", real / "link");
    fs::create_symlink(real / "dir/a.mov", real / "dir/alias.mov");
    EXPECT_EQ(delete_entry_identity(real / "link/a.mov"), real / "dir/a.mov");
    EXPECT_EQ(delete_entry_identity(real / "dir/./a.mov"), real / "dir/a.mov");
    EXPECT_EQ(delete_entry_identity(real / "dir/alias.mov"), real / "dir/alias.mov");  // a source of its own
    EXPECT_EQ(delete_entry_identity(real / "missing/a.mov"), real / "missing/a.mov");
    EXPECT_EQ(delete_entry_identity("a.mov"), fs::path("a.mov"));
    EXPECT_EQ(delete_entry_identity("/"), fs::path("/"));
    EXPECT_EQ(delete_entry_identity(""), fs::path(""));
}

}  // namespace
}  // namespace tavik::commands::media::import
