// Media that follow a project into another folder, over real files, links
// (read back with readlink) and AI studio canvas copies; and the media the
// save puts back from the window's loaded entries.

#include "persistence/workspace/workspace_media_relocation.hpp"

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "persistence/workspace/workspace_media_promotion.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

utils::Uuid uid(int n) { return *utils::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

class WorkspaceMediaRelocation : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(film() / ".tavik");
        fs::create_directories(copy());
        project_.project_info.file_path = (film() / ".tavik" / "project.tavik").string();
    }
    fs::path film() const { return dir_.path() / "film"; }
    fs::path copy() const { return dir_.path() / "copy"; }

    types::MediaItem& add(const fs::path& path, int id) {
        types::MediaItem item;
        item.id = uid(id);
        item.file_path = path.string();
        project_.media_items.push_back(item);
        return project_.media_items.back();
    }
    Result<void> relocate(const fs::path& target) {
        return runtime::block_on(relocate_media_for_workspace_target(target, project_));
    }
    static std::string readlink(const fs::path& link) {
        auto out = test::shell_output("readlink " + test::shell_quote(link.string()));
        return out ? out->substr(0, out->size() - 1) : "<not a link>";
    }

    test::ScratchDir dir_{"relocation"};
    types::ProjectState project_;
};

TEST_F(WorkspaceMediaRelocation, ItemsFollowTheProjectAsLinksToTheFilesTheyNamed) {
    test::write_text(film() / "footage" / "a.mov", "a");
    test::write_text(dir_.path() / "library" / "b.mov", "b");
    fs::create_symlink(dir_.path() / "library" / "b.mov", film() / "b.mov");  // a linked import
    fs::create_symlink("../library/b.mov", film() / "rel.mov");               // a relative link
    types::MediaItem& a = add(film() / "footage" / "a.mov", 1);
    a.is_offline = true;  // found again: the mark goes
    a.thumbnail_path = (film() / ".tavik" / "cache" / "thumbnails" / "x.png").string();
    a.proxy_path = "/elsewhere/proxy.mov";
    add(film() / "b.mov", 2);
    add(film() / "rel.mov", 3);
    types::MediaItem& gone = add(film() / "gone.mov", 4);
    gone.proxy_path = (film() / "proxies" / "gone.mov").string();
    add(dir_.path() / "outside.mov", 5).thumbnail_path = (film() / "t.png").string();

    ASSERT_TRUE(relocate(copy()));
    const auto& items = project_.media_items;
    EXPECT_EQ(readlink(copy() / "footage" / "a.mov"), (film() / "footage" / "a.mov").string());
    EXPECT_EQ(readlink(copy() / "b.mov"), (dir_.path() / "library" / "b.mov").string());
    EXPECT_EQ(readlink(copy() / "rel.mov"), (film() / "../library/b.mov").string());
    EXPECT_EQ(test::read_text(copy() / "rel.mov"), "b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy() / "gone.mov")));

    EXPECT_EQ(items[0].file_path, (copy() / "footage" / "a.mov").string());
    EXPECT_FALSE(items[0].is_offline);
    EXPECT_EQ(items[0].thumbnail_path, std::nullopt);
    EXPECT_EQ(items[0].proxy_path, "/elsewhere/proxy.mov");
    EXPECT_EQ(items[3].file_path, (copy() / "gone.mov").string());
    EXPECT_TRUE(items[3].is_offline);
    EXPECT_EQ(items[3].proxy_path, std::nullopt);
    // Outside the project folder: untouched, pointers included.
    EXPECT_EQ(items[4].file_path, (dir_.path() / "outside.mov").string());
    EXPECT_EQ(items[4].thumbnail_path, (film() / "t.png").string());

    // The same target again (the items back at their old paths) finds its
    // links in place.
    project_.media_items[0].file_path = (film() / "footage" / "a.mov").string();
    project_.media_items[1].file_path = (film() / "b.mov").string();
    project_.media_items[2].file_path = (film() / "rel.mov").string();
    EXPECT_TRUE(relocate(copy()));
    EXPECT_EQ(readlink(copy() / "b.mov"), (dir_.path() / "library" / "b.mov").string());
}

TEST_F(WorkspaceMediaRelocation, NothingHappensWithoutAnotherFolder) {
    test::write_text(film() / "a.mov", "a");
    add(film() / "a.mov", 1);
    const auto before = project_;
    ASSERT_TRUE(relocate(film()));
    fs::create_symlink(film(), dir_.path() / "film-link");
    ASSERT_TRUE(relocate(dir_.path() / "film-link"));
    project_.project_info.file_path.reset();
    ASSERT_TRUE(relocate(copy()));
    project_.project_info.file_path = before.project_info.file_path;
    EXPECT_EQ(project_.media_items, before.media_items);
    EXPECT_TRUE(fs::is_empty(copy()));
}

TEST_F(WorkspaceMediaRelocation, RefusalsLeaveThePathsAsTheyWere) {
    test::write_text(film() / "a.mov", "a");
    test::write_text(copy() / "a.mov", "someone else's");
    add(film() / "a.mov", 1);
    const auto before = project_;
    auto taken = relocate(copy());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(),
              "Edit rejected: Save target already contains a different media file: " + (copy() / "a.mov").string());
    EXPECT_EQ(project_.media_items, before.media_items);
    EXPECT_EQ(test::read_text(copy() / "a.mov"), "someone else's");

    // Sidecar media other than the canvas media: refused before any file is touched.
    fs::remove(copy() / "a.mov");
    add(film() / ".tavik" / "cache" / "b.mov", 2);
    auto inside = relocate(copy());
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().to_string(),
              "Edit rejected: Media path must not live inside .tavik: " + (film() / ".tavik" / "cache" / "b.mov").string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy() / "a.mov")));
}

TEST_F(WorkspaceMediaRelocation, CanvasMediaAreCopiedNeverLinkedAndNeverOverwritten) {
    const fs::path canvas = film() / ".tavik" / "ai-studio" / "media" / "still.png";
    test::write_text(canvas, "pixels");
    add(canvas, 1);
    ASSERT_TRUE(relocate(copy()));
    const fs::path copied = copy() / ".tavik" / "ai-studio" / "media" / "still.png";
    EXPECT_EQ(fs::symlink_status(copied).type(), fs::file_type::regular);
    EXPECT_EQ(test::read_text(copied), "pixels");
    EXPECT_EQ(project_.media_items[0].file_path, copied.string());

    project_.media_items[0].file_path = canvas.string();
    auto again = relocate(copy());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(),
              "Edit rejected: Save target already contains a Canvas media file: " + copied.string());
    fs::remove(canvas);
    fs::create_directory(canvas);
    fs::remove(copied);
    auto not_file = relocate(copy());
    ASSERT_FALSE(not_file);
    EXPECT_EQ(not_file.error().to_string(), "Edit rejected: Canvas media path is not a regular file: " + canvas.string());
}

// The save's promotion: a cached item a clip plays comes back by id alone;
// one only in the import records comes back unless the bin has its path.
TEST(WorkspaceMediaPromotion, ClipsBringBackTheirMediaAndImportsOnlyWhatTheBinLacks) {
    auto state = state::app::testing::make_main_state();
    types::ProjectState project;
    types::MediaItem in_bin;
    in_bin.id = uid(1);
    in_bin.file_path = "/film/a.mov";
    project.media_items.push_back(in_bin);
    types::Sequence sequence;
    types::Track track;
    types::clip::Clip clip;
    clip.media_ref = uid(7);
    track.clips.push_back(types::clip::ClipItem(clip));
    sequence.tracks.push_back(track);
    project.sequences.push_back(sequence);

    const auto cached = [](int id, std::string path) {
        types::MediaItem item;
        item.id = uid(id);
        item.file_path = std::move(path);
        return item;
    };
    runtime::block_on([&]() -> runtime::Task<void> {
        auto cache = co_await state->project.media_by_id.write();
        cache->insert_or_assign(uid(7), cached(7, "/elsewhere/played.mov"));  // played, path not imported
        cache->insert_or_assign(uid(3), cached(3, "/film//a.mov"));          // the bin's path already
        cache->insert_or_assign(uid(5), cached(5, "/film/c.mov"));
        cache->insert_or_assign(uid(4), cached(4, "/film/b.mov"));
        cache->insert_or_assign(uid(9), cached(9, "/film/unlisted.mov"));
    }());
    const MediaPathSet imported{"/film/a.mov", "/film/b.mov", "/film/c.mov"};
    EXPECT_TRUE(runtime::block_on(promote_cached_workspace_media_refs_with_paths(*state, project, imported)));
    std::vector<std::string> paths;
    for (const auto& item : project.media_items) paths.push_back(item.file_path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/film/a.mov", "/elsewhere/played.mov", "/film/b.mov", "/film/c.mov"}));
    EXPECT_FALSE(runtime::block_on(promote_cached_workspace_media_refs_with_paths(*state, project, imported)));
}

}  // namespace
}  // namespace tavik::commands::project
