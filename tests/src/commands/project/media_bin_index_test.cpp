// The reading side of the media bin index: locators, the index file's
// validation, and clip names laid onto loaded media items.

#include "commands/project/media_bin_index.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/project/media_identity.hpp"
#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "types/import_record_files.hpp"

namespace tavik::commands::project::media_bin_index {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

types::MediaItem item_at(const fs::path& path, std::optional<std::string> clip_name = std::nullopt) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path.string();
    item.clip_name = std::move(clip_name);
    return item;
}

class MediaBinIndex : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "film"; }
    void SetUp() override { fs::create_directories(root()); }
    void write_index(std::string_view text) const { write_all(index_path(root()), text); }
    std::string overlay_error() const {
        std::vector<types::MediaItem> items;
        auto r = overlay_media_items(root(), items);
        return r ? "ok" : r.error().to_string();
    }
    test::ScratchDir dir_{"media-bin-index"};
};

TEST_F(MediaBinIndex, RelativePathsNormaliseByComponents) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b.mov", "a/b.mov"},  {"a//b/", "a/b"},        {"a/./b", "a/b"},
        {"./a/b", "./a/b"},      {"a/../b", "a/../b"},    {"media/clip one.mov", "media/clip one.mov"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalized_relative(given), expected) << given;
    EXPECT_EQ(normalized_relative(std::string("bad\xff.mov")), "bad\xEF\xBF\xBD.mov");
}

TEST_F(MediaBinIndex, LocatorsNameFilesInsideOrMediaOutside) {
    EXPECT_EQ(locator_for_path(root(), root() / "media" / "a.mov"), "project:media/a.mov");
    // Through a link to the folder the same file keeps its locator.
    fs::create_directory_symlink(root(), dir_.path() / "film link");
    write_all(root() / "media" / "a.mov", "x");
    EXPECT_EQ(locator_for_path(root(), dir_.path() / "film link" / "media" / "a.mov"), "project:media/a.mov");
    // Outside: the import record of that original path, else the stable id.
    const fs::path outside = dir_.path() / "elsewhere" / "b.mov";
    EXPECT_EQ(locator_for_path(root(), outside), "reference:" + stable_media_id(outside.string()).to_string());
    types::ImportRecord record;
    record.media_id = *utils::Uuid::parse("3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");
    record.mode = types::ImportMode::Reference;
    record.original_path = (dir_.path() / "elsewhere" / "" / "b.mov").string();
    ASSERT_TRUE(runtime::block_on(types::write_import_record(root(), record)));
    EXPECT_EQ(locator_for_path(root(), outside), "reference:3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");
}

TEST_F(MediaBinIndex, ClipNamesAreLaidOntoItemsAndNothingIsWritten) {
    const fs::path outside = dir_.path() / "elsewhere" / "b.mov";
    write_index(R"({
  "version": 1,
  "legacy_visible_names_migrated": true,
  "entries": {
    "project:media/a.mov": {"media_id": "11111111-1111-4111-8111-111111111111", "clip_name": "Interview"},
    "project:media/c.mov": {"media_id": "22222222-2222-4222-8222-222222222222", "clip_name": null},
    "reference:)" + stable_media_id(outside.string()).to_string() +
                R"(": {"media_id": "33333333-3333-4333-8333-333333333333", "clip_name": "B-roll"}
  }
})");
    const auto before = fs::last_write_time(index_path(root()));
    std::vector<types::MediaItem> items{item_at(root() / "media" / "a.mov"), item_at(root() / "media/c.mov", "Old"),
                                        item_at(outside), item_at(root() / "media" / "d.mov", "Kept")};
    const auto ids = std::vector{items[0].id, items[1].id, items[2].id, items[3].id};
    ASSERT_TRUE(overlay_media_items(root(), items));
    EXPECT_EQ(items[0].clip_name, "Interview");
    EXPECT_EQ(items[1].clip_name, std::nullopt);
    EXPECT_EQ(items[2].clip_name, "B-roll");
    EXPECT_EQ(items[3].clip_name, "Kept");
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, ids[i]);
    EXPECT_EQ(fs::last_write_time(index_path(root())), before);
}

TEST_F(MediaBinIndex, AMissingIndexChangesNothingAndIsNotCreated) {
    std::vector<types::MediaItem> items{item_at(root() / "a.mov", "Mine")};
    ASSERT_TRUE(overlay_media_items(root(), items));
    EXPECT_EQ(items[0].clip_name, "Mine");
    EXPECT_FALSE(fs::exists(index_path(root())));
    auto index = read_index(root());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, (BinIndex{1, false, {}}));
}

TEST_F(MediaBinIndex, IndexFilesAreValidated) {
    const std::string path = index_path(root()).string();
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version": 2, "entries": {}})", "Project corrupted: MediaBin index version 2 is newer than supported version 1"},
        {R"({"entries": {}})", "Project corrupted: invalid MediaBin index " + path + ": missing field `version`"},
        {R"({"version": 1, "entries": {"project:a": {"media_id": "nope"}}})",
         "Project corrupted: invalid MediaBin index " + path + ": "},
        {R"({"version": 1, "version": 1})", "Project corrupted: invalid MediaBin index " + path + ": "},
        {R"({"version": 0})", "ok"},
    };
    for (const auto& [text, expected] : cases) {
        write_index(text);
        const std::string got = overlay_error();
        EXPECT_TRUE(got.starts_with(expected)) << text << "\n" << got;
    }
    auto old = read_index(root());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->version, 0u);
    const fs::path missing = dir_.path() / "missing";
    auto unresolved = overlay_project(missing, {});
    ASSERT_FALSE(unresolved);
    EXPECT_TRUE(unresolved.error().to_string().starts_with("IO error: resolve MediaBin index root " + missing.string() +
                                                           ": No such file"))
        << unresolved.error().to_string();
}

// Save As: the index goes to the new folder, checked on the way; a folder
// reached through a link is the same folder and is never written onto itself.
TEST_F(MediaBinIndex, SaveAsCopiesTheIndexIntoAnotherFolderOnly) {
    const fs::path target = dir_.path() / "copy";
    fs::create_directories(target);
    // Without an index there is nothing to copy.
    ASSERT_TRUE(copy_for_save_as(root(), target));
    EXPECT_FALSE(fs::exists(index_path(target)));

    write_index(R"({"version": 1, "entries": {"project:media/a.mov": )"
                R"({"media_id": "11111111-1111-4111-8111-111111111111", "clip_name": "Interview"}}})");
    ASSERT_TRUE(copy_for_save_as(root(), target));
    auto copied = read_index(target);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, *read_index(root()));
    EXPECT_EQ(copied->entries.at("project:media/a.mov").clip_name, std::optional<std::string>("Interview"));

    // The same folder through a link: the file is left exactly as it is.
    fs::create_directory_symlink(root(), dir_.path() / "film link");
    const std::string before = [&] {
        std::ifstream in(index_path(root()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const auto inode = [&] {
        struct stat st {};
        ::stat(index_path(root()).c_str(), &st);
        return st.st_ino;
    };
    const auto first_inode = inode();
    const auto mtime = fs::last_write_time(index_path(root()));
    ASSERT_TRUE(copy_for_save_as(root(), dir_.path() / "film link"));
    ASSERT_TRUE(copy_for_save_as(dir_.path() / "film link", root()));
    EXPECT_EQ(fs::last_write_time(index_path(root())), mtime);
    EXPECT_EQ(inode(), first_inode);
    std::ifstream in(index_path(root()), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);

    // A damaged index is refused and the target keeps what it had.
    write_index(R"({"version": 1, "entries": {"project:a": {"media_id": "nope"}}})");
    auto refused = copy_for_save_as(root(), target);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().as<error_kind::ProjectCorrupted>(), nullptr) << refused.error().to_string();
    EXPECT_EQ(*read_index(target), *copied);
}

}  // namespace
}  // namespace tavik::commands::project::media_bin_index
