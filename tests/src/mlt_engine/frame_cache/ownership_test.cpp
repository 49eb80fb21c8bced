#include "mlt_engine/frame_cache/ownership.hpp"

#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::frame_cache {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kHex(64, 'a');

TEST(CacheOwnership, ClaimsOnlyEmptyOrMarkedFolders) {
    test::ScratchDir dir("cache-ownership");
    const auto fresh = dir.path() / "runtime" / "frames" / "frames-v3";
    ASSERT_EQ(claim_directory(fresh), true);
    EXPECT_EQ(read(fresh / ".tavik-mlt-frame-cache-v2"), "Tavik MLT frame cache v2\n");
    EXPECT_EQ(claim_directory(fresh), true) << "claiming again keeps it";
    EXPECT_TRUE(is_owned(fresh));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir.path() / "runtime").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "missing parents are private too";

    const auto theirs = dir.path() / "theirs";
    fs::create_directories(theirs);
    write(theirs / "notes.txt", "mine");
    EXPECT_EQ(claim_directory(theirs), false);
    EXPECT_FALSE(fs::exists(theirs / ".tavik-mlt-frame-cache-v2")) << "nothing written";
    EXPECT_FALSE(is_owned(theirs));

    for (const std::string bad : {"Tavik MLT frame cache v2\n ", "Tavik MLT frame cache v2", "TAVIK MLT FRAME CACHE V2\n",
                                  "Tavik MLT frame cache v2 \n"}) {
        const auto marked = dir.path() / ("bad" + std::to_string(bad.size()) + bad.substr(0, 1));
        fs::create_directories(marked);
        write(marked / ".tavik-mlt-frame-cache-v2", bad);
        EXPECT_FALSE(is_owned(marked)) << bad;
        EXPECT_EQ(claim_directory(marked), false) << bad;
    }

    ASSERT_TRUE(release_directory(fresh));
    EXPECT_FALSE(is_owned(fresh));
    EXPECT_TRUE(release_directory(fresh)) << "already released";
}

TEST(CacheOwnership, RemoveIfPresent) {
    test::ScratchDir dir("cache-remove");
    EXPECT_TRUE(remove_if_present(dir.path() / "missing"));
    write(dir.path() / "file", "x");
    EXPECT_TRUE(remove_if_present(dir.path() / "file"));
    EXPECT_FALSE(fs::exists(dir.path() / "file"));
    fs::create_directories(dir.path() / "folder");
    EXPECT_FALSE(remove_if_present(dir.path() / "folder")) << "a folder is an error";
}

TEST(CacheOwnership, NameRecognisers) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string name;
        bool cache;
        bool temp;
    };
    const std::vector<Case> cases = {
        {kHex + ".sbgra", true, false},
        {"0123456789abcdef" + std::string(48, '0') + ".sbgra", true, false},
        {"A" + kHex.substr(1) + ".sbgra", false, false},
        {kHex.substr(1) + ".sbgra", false, false},
        {kHex + ".sbgra.tmp", false, false},
        {kHex + ".sbgr", false, false},
        {"." + kHex + "." + uuid + ".tmp", false, true},
        {"." + kHex + ".0f8fad5bd9cb469fa16570867728950e.tmp", false, true},
        {"." + kHex + ".{" + uuid + "}.tmp", false, true},
        {kHex + "." + uuid + ".tmp", false, false},
        {"." + kHex.substr(1) + "." + uuid + ".tmp", false, false},
        {"." + kHex + "." + uuid.substr(1) + ".tmp", false, false},
        {"." + kHex + "." + uuid, false, false},
        {"." + kHex + "x." + uuid + ".tmp", false, false},
        {"", false, false},
        {std::string("\xFF") + kHex.substr(1) + ".sbgra", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_cache_file(fs::path("/cache/frames-v3") / c.name), c.cache && !c.name.empty()) << c.name;
        EXPECT_EQ(is_temp_file(fs::path("/cache/frames-v3") / c.name), c.temp) << c.name;
    }
    EXPECT_FALSE(is_cache_file(fs::path("/")));
}

TEST(DurableIdentity, SnapshotsNoticeTouchAndReplacement) {
    test::ScratchDir dir("durable-identity");
    const auto file = dir.path() / "clip.mov";
    write(file, "frames");
    auto metadata = read_metadata(file);
    ASSERT_TRUE(metadata);
    const auto snapshot = FileSnapshot::from_metadata(file, *metadata);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size, 6u);
    EXPECT_EQ(snapshot->unchanged(), true);

    auto not_file = FileSnapshot::from_metadata(dir.path(), *read_metadata(dir.path()));
    ASSERT_FALSE(not_file);
    EXPECT_EQ(not_file.error().message, "identity input is not a regular file");

    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
    EXPECT_EQ(snapshot->unchanged(), false) << "touched: same content, new time";

    const auto touched = *FileSnapshot::from_metadata(file, *read_metadata(file));
    write(dir.path() / "other.mov", "frames");
    fs::rename(dir.path() / "other.mov", file);
    EXPECT_EQ(touched.unchanged(), false) << "replaced: a new inode";
    fs::remove(file);
    EXPECT_FALSE(touched.unchanged()) << "a missing file is an error";
}

TEST(DurableIdentity, LeaseRevalidationAndCurrency) {
    test::ScratchDir dir("durable-lease");
    const auto file = dir.path() / "clip.mov";
    const auto link = dir.path() / "link.mov";
    write(file, "frames");
    write(dir.path() / "elsewhere.mov", "frames");
    fs::create_symlink(file, link);

    auto lease = DurableIdentityLease::take({link});
    ASSERT_TRUE(lease);
    EXPECT_EQ((*lease)->revalidate_metadata(), true);
    EXPECT_TRUE(DurableSnapshot(*lease, *lease).is_current()) << "an untouched source keeps its frames";

    // The link now resolves elsewhere: the pin no longer matches.
    fs::remove(link);
    fs::create_symlink(dir.path() / "elsewhere.mov", link);
    EXPECT_EQ((*lease)->revalidate_metadata(), false);
    EXPECT_FALSE(DurableSnapshot(*lease, nullptr).is_current());

    // Rewritten in place: the open handle's metadata changes.
    auto direct = DurableIdentityLease::take({file});
    ASSERT_TRUE(direct);
    {
        std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    }
    EXPECT_EQ((*direct)->revalidate_metadata(), false);
    EXPECT_FALSE(DurableSnapshot(*direct, nullptr).is_current());
}

}  // namespace
}  // namespace tavik::mlt_engine::frame_cache
