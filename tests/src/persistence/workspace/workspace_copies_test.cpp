// What a Save As carries into another folder: the import records (only
// regular JSON files, never through a planted link, never onto themselves)
// and the cached media paths.

#include "persistence/workspace/workspace_copies.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "types/import_record_files.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

class WorkspaceCopies : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) const {
        fs::create_directories(dir_.path() / name);
        return dir_.path() / name;
    }
    test::ScratchDir dir_{"workspace-copies"};
};

TEST_F(WorkspaceCopies, ImportRecordsGoToAnotherFolder) {
    const fs::path from = folder("film");
    const fs::path to = folder("copy");
    const fs::path records = types::import_records_folder(from);
    test::write_text(records / "a.json", R"({"a": 1})");
    test::write_text(records / "b.json", R"({"b": 2})");
    test::write_text(records / "notes.txt", "not a record");
    test::write_text(dir_.path() / "secret.json", "outside the project");
    fs::create_symlink(dir_.path() / "secret.json", records / "planted.json");

    ASSERT_TRUE(runtime::block_on(copy_import_records_for_workspace(from, to)));
    const fs::path copied = types::import_records_folder(to);
    EXPECT_EQ(test::read_text(copied / "a.json"), R"({"a": 1})");
    EXPECT_EQ(test::read_text(copied / "b.json"), R"({"b": 2})");
    EXPECT_FALSE(fs::exists(copied / "notes.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copied / "planted.json")));

    // A folder without records (or none at all) leaves the target alone.
    const fs::path empty = folder("empty");
    const fs::path untouched = folder("untouched");
    ASSERT_TRUE(runtime::block_on(copy_import_records_for_workspace(empty, untouched)));
    EXPECT_FALSE(fs::exists(types::import_records_folder(untouched)));
}

TEST_F(WorkspaceCopies, OneFolderThroughALinkIsNeverCopiedOntoItself) {
    const fs::path from = folder("film");
    const fs::path link = dir_.path() / "film link";
    fs::create_directory_symlink(from, link);
    const fs::path record = types::import_records_folder(from) / "a.json";
    test::write_text(record, R"({"a": 1})");
    const ino_t before = inode_of(record);

    ASSERT_TRUE(runtime::block_on(copy_import_records_for_workspace(from, link)));
    ASSERT_TRUE(runtime::block_on(copy_import_records_for_workspace(link, from)));
    EXPECT_EQ(inode_of(record), before);
    EXPECT_EQ(test::read_text(record), R"({"a": 1})");

    // A root that does not resolve is the comparison's error.
    auto missing = runtime::block_on(copy_import_records_for_workspace(from, dir_.path() / "missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().find("resolve project lifecycle root") != std::string::npos)
        << missing.error().to_string();
}

TEST_F(WorkspaceCopies, CachedMediaInTheOldFolderMoveToTheNewOne) {
    const fs::path from = folder("film");
    const fs::path to = folder("copy");
    const fs::path link = dir_.path() / "film link";
    fs::create_directory_symlink(from, link);
    test::write_text(from / "footage" / "c.mov", "c");
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {(from / "footage" / "a.mov").string(), (to / "footage" / "a.mov").string()},
        {(from / "b.mov").string(), (to / "b.mov").string()},
        // Recorded through a link to the folder: found by its canonical path.
        {(link / "footage" / "c.mov").string(), (to / "footage" / "c.mov").string()},
        {(dir_.path() / "film2" / "d.mov").string(), (dir_.path() / "film2" / "d.mov").string()},
        {"/elsewhere/e.mov", "/elsewhere/e.mov"},
    };
    std::map<utils::Uuid, types::MediaItem> cache;
    std::vector<utils::Uuid> ids;
    for (const Case& c : cases) {
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = c.path;
        ids.push_back(item.id);
        cache.insert_or_assign(item.id, item);
    }
    auto same_folder = cache;
    remap_cached_media_paths(same_folder, from, link);
    EXPECT_EQ(same_folder, cache);

    remap_cached_media_paths(cache, from, to);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(cache.at(ids[i]).file_path, cases[i].expected) << cases[i].path;
}

// Thumbnails and proxies made in the old folder are made again for the new
// one; those kept elsewhere, and the offline mark, stay.
TEST_F(WorkspaceCopies, CachedMediaLoseOnlyTheDerivedFilesOfTheOldFolder) {
    const fs::path from = folder("film");
    const fs::path to = folder("copy");
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = (from / "a.mov").string();
    item.thumbnail_path = (from / ".tavik" / "cache" / "thumbnails" / "k-v5.png").string();
    item.proxy_path = "/proxies/a.mov";
    item.is_offline = true;
    types::MediaItem outside = item;
    outside.id = utils::Uuid::v4();
    outside.file_path = "/elsewhere/b.mov";
    std::map<utils::Uuid, types::MediaItem> cache{{item.id, item}, {outside.id, outside}};
    remap_cached_media_paths(cache, from, to);
    const types::MediaItem& moved = cache.at(item.id);
    EXPECT_EQ(moved.file_path, (to / "a.mov").string());
    EXPECT_EQ(moved.thumbnail_path, std::nullopt);
    EXPECT_EQ(moved.proxy_path, "/proxies/a.mov");
    EXPECT_TRUE(moved.is_offline);
    EXPECT_EQ(cache.at(outside.id), outside);
}

}  // namespace
}  // namespace tavik::commands::project
