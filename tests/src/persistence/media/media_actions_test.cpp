// Media paths after moves: the normal form paths are compared in, the
// rewrite of media items, which items changed paths concern, and the move
// undo and redo make.

#include "persistence/media/media_actions.hpp"

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::media_actions {
namespace {

namespace fs = std::filesystem;
using window_testing::fixed_id;
using window_testing::write_file;

class MediaPaths : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(scratch_.path());
        fs::create_directories(base_ / "q");
        fs::create_symlink(base_ / "q", base_ / "p");
    }
    types::MediaItem item(unsigned n, const fs::path& path) {
        types::MediaItem m;
        m.id = fixed_id(n);
        m.file_path = path.string();
        m.file_name = path.filename().string();
        return m;
    }
    test::ScratchDir scratch_{"media-paths"};
    fs::path base_;
};

TEST_F(MediaPaths, NormalFormResolvesTheDeepestExistingAncestor) {
    // Lexical first, then the link /p → /q resolved below the missing part.
    EXPECT_EQ(normalized_media_path(base_ / "p/a/../b/./c/"), base_ / "q/b/c");
    EXPECT_EQ(normalized_media_path("/nonexistent-root-x/a/../b"), fs::path("/nonexistent-root-x/b"));
    EXPECT_EQ(normalized_media_path("rel-missing-x/./y/../z"), fs::path("rel-missing-x/z"));
    EXPECT_EQ(normalized_media_path("../../up-missing-x"), fs::path("up-missing-x"));
    // A dangling link keeps its lexical form.
    fs::create_symlink(base_ / "gone", base_ / "dangling");
    EXPECT_EQ(normalized_media_path(base_ / "dangling" / "x"), base_ / "dangling" / "x");
    // No letter case is folded.
    EXPECT_NE(normalized_media_path(base_ / "Nowhere"), normalized_media_path(base_ / "nowhere"));
}

TEST_F(MediaPaths, RenameRewritesTheEntryAndWhatLiesBelowIt) {
    types::ProjectState p;
    p.media_items = {item(1, base_ / "q/A"), item(2, base_ / "q/A/x.mov"), item(3, base_ / "q/AB"),
                     item(4, base_ / "p/A/y.mov")};
    update_project_media_paths(p, base_ / "q/A", base_ / "q/B");
    EXPECT_EQ(p.media_items[0].file_path, (base_ / "q/B").string());
    EXPECT_EQ(p.media_items[0].file_name, "B");
    EXPECT_EQ(p.media_items[1].file_path, (base_ / "q/B/x.mov").string());
    EXPECT_EQ(p.media_items[1].file_name, "x.mov");
    EXPECT_EQ(p.media_items[2].file_path, (base_ / "q/AB").string());
    // Reached through the link: the same place.
    EXPECT_EQ(p.media_items[3].file_path, (base_ / "q/B/y.mov").string());
}

TEST_F(MediaPaths, ChangedPathsNameTheItemsAtOrBelowThem) {
    const std::vector<types::MediaItem> items = {item(1, base_ / "q/a/1.mov"), item(2, base_ / "q/bc/2.mov"),
                                                 item(3, base_ / "q/b/3.mov"), item(4, base_ / "q/a")};
    EXPECT_EQ(media_ids_for_changed_paths(items, {base_ / "p/a"}), (std::vector{fixed_id(1), fixed_id(4)}));
    EXPECT_EQ(media_ids_for_changed_paths(items, {base_ / "q/b/", base_ / "q/a/1.mov"}),
              (std::vector{fixed_id(1), fixed_id(3)}));
    EXPECT_TRUE(media_ids_for_changed_paths(items, {}).empty());
    EXPECT_TRUE(media_ids_for_changed_paths(items, {""}).empty());
}

TEST_F(MediaPaths, HistoryMoveNeverReplacesAnEntry) {
    write_file(base_ / "q/from.mov", "one");
    write_file(base_ / "q/taken.mov", "two");
    const auto refused = move_project_entry_for_history(base_ / "q/from.mov", base_ / "q/taken.mov");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Edit rejected: '" + (base_ / "q/taken.mov").string() + "' already exists");
    EXPECT_EQ(window_testing::read_file(base_ / "q/taken.mov"), "two");

    const std::pair<fs::path, std::string> errors[] = {
        {base_ / "q/missing.mov", "IO error: undo move source not found: "},
    };
    for (const auto& [from, prefix] : errors) {
        auto r = move_project_entry_for_history(from, base_ / "q/new.mov");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().to_string().starts_with(prefix)) << r.error().to_string();
    }
    write_file(base_ / "q/file", "x");
    auto not_dir = move_project_entry_for_history(base_ / "q/from.mov", base_ / "q/file/inner.mov");
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().to_string(),
              "IO error: undo move destination is not a directory: " + (base_ / "q/file").string());

    ASSERT_TRUE(move_project_entry_for_history(base_ / "q/from.mov", base_ / "q/moved.mov"));
    EXPECT_EQ(window_testing::read_file(base_ / "q/moved.mov"), "one");
    EXPECT_TRUE(move_project_entry_for_history(base_ / "q/moved.mov", base_ / "q//moved.mov/"));
}

}  // namespace
}  // namespace tavik::commands::project::media_actions
