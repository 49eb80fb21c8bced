#include "mlt_engine/frame_cache/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "mlt_engine/frame_cache/ownership.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::mlt_engine::frame_cache::disk {
namespace {

namespace fs = std::filesystem;
using testing::key_of;
using testing::make_frame;

// Sets a file's modification time to `seconds` since the epoch.
void set_mtime(const fs::path& path, long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::size_t files_ending(const fs::path& dir, const std::string& suffix) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.size() >= suffix.size() && name.ends_with(suffix)) ++n;
    }
    return n;
}

constexpr std::uint64_t kFrameFile = 84 + 4 * 2 * 4;  // a 4×2 frame

TEST(FrameDiskStore, ClaimsEmptyFolderAndLeavesForeignOne) {
    test::ScratchDir dir("disk-claim");
    const auto fresh = dir.path() / "a" / "frames-v3";
    auto store = DiskStore::create(fresh, 1 << 20);
    EXPECT_TRUE(store.enabled);
    EXPECT_TRUE(is_owned(fresh));
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(store.store(key_of(1), make_frame(4, 2)));
    const auto file = store.path_for(key_of(1));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fresh / kLockFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto foreign = dir.path() / "photos";
    fs::create_directories(foreign);
    const auto planted = foreign / (std::string(64, 'a') + ".sbgra");
    testing::write_all(planted, "not a frame");
    auto disabled = DiskStore::create(foreign, 1 << 20);
    EXPECT_FALSE(disabled.enabled);
    EXPECT_TRUE(disabled.store(key_of(2), make_frame(4, 2))) << "a disabled store succeeds without writing";
    EXPECT_FALSE(fs::exists(disabled.path_for(key_of(2))));
    EXPECT_TRUE(fs::exists(planted));
    EXPECT_FALSE(fs::exists(foreign / kLockFileName));
    EXPECT_FALSE(disabled.contains_all({}));
}

TEST(FrameDiskStore, StartupScanDropsBrokenFilesSeedsAgeAndTrims) {
    test::ScratchDir dir("disk-scan");
    const auto root = dir.path() / "frames-v3";
    {
        auto writer = DiskStore::create(root, 1 << 20);
        for (std::uint8_t k = 1; k <= 4; ++k) ASSERT_TRUE(writer.store(key_of(k), make_frame(4, 2, 0, k)));
        set_mtime(writer.path_for(key_of(1)), 3000);
        set_mtime(writer.path_for(key_of(2)), 1000);  // the oldest
        set_mtime(writer.path_for(key_of(3)), 2000);
        set_mtime(writer.path_for(key_of(4)), 4000);
        testing::write_all(writer.path_for(key_of(5)), "broken header, long enough? no");
        testing::write_all(root / ("." + std::string(64, 'b') + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp"), "x");
        testing::write_all(root / "notes.txt", "kept");
    }
    auto store = DiskStore::create(root, 1 << 20);
    EXPECT_FALSE(fs::exists(store.path_for(key_of(5))));
    EXPECT_EQ(files_ending(root, ".tmp"), 0u);
    EXPECT_TRUE(fs::exists(root / "notes.txt"));
    ASSERT_EQ(store.entries.size(), 4u);
    EXPECT_EQ(store.total_bytes, 4 * kFrameFile);
    const auto stamp = [&](std::uint8_t k) { return store.entries.at(store.path_for(key_of(k)).string()).last_used; };
    EXPECT_LT(stamp(2), stamp(3));
    EXPECT_LT(stamp(3), stamp(1));
    EXPECT_LT(stamp(1), stamp(4));

    // A quota below what is on disk: the oldest files go first.
    auto trimmed = DiskStore::create(root, 2 * kFrameFile);
    EXPECT_FALSE(fs::exists(trimmed.path_for(key_of(2))));
    EXPECT_FALSE(fs::exists(trimmed.path_for(key_of(3))));
    EXPECT_TRUE(fs::exists(trimmed.path_for(key_of(1))));
    EXPECT_TRUE(fs::exists(trimmed.path_for(key_of(4))));
    EXPECT_EQ(trimmed.total_bytes, 2 * kFrameFile);
}

TEST(FrameDiskStore, StoreOverIntactAndCorruptFiles) {
    test::ScratchDir dir("disk-store");
    auto store = DiskStore::create(dir.path() / "frames-v3", 1 << 20);
    ASSERT_TRUE(store.store(key_of(1), make_frame(4, 2, 0, 1)));
    ASSERT_TRUE(store.store(key_of(2), make_frame(4, 2, 0, 2)));
    const auto path = store.path_for(key_of(1));
    set_mtime(path, 1000);
    struct stat st_before{};
    ::stat(path.c_str(), &st_before);

    // Storing again over an intact file writes nothing and makes it the most
    // recently used.
    ASSERT_TRUE(store.store(key_of(1), make_frame(4, 2, 0, 99)));
    struct stat st_after{};
    ::stat(path.c_str(), &st_after);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
    EXPECT_EQ(st_after.st_mtim.tv_sec, 1000);
    EXPECT_GT(store.entries.at(path.string()).last_used, store.entries.at(store.path_for(key_of(2)).string()).last_used);

    // Over a corrupt file: replaced by a fresh one.
    auto raw = testing::read_all(path);
    raw[100] ^= 0x40;
    testing::write_all(path, raw);
    ASSERT_TRUE(store.store(key_of(1), make_frame(4, 2, 0, 7)));
    auto loaded = store.load(key_of(1));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->bytes.bytes()[0], 7);

    // A frame whose shape is bad fails before any file is made.
    auto bad = make_frame(4, 2);
    bad.sample_aspect = 0;
    const auto refused = store.store(key_of(3), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "MLT frame pixel aspect ratio must be finite and positive");
    EXPECT_EQ(files_ending(store.root, ".tmp"), 0u);
    EXPECT_FALSE(fs::exists(store.path_for(key_of(3))));
}

TEST(FrameDiskStore, LoadAndContainsFollowTheFolder) {
    test::ScratchDir dir("disk-load");
    auto store = DiskStore::create(dir.path() / "frames-v3", 1 << 20);
    ASSERT_TRUE(store.store(key_of(1), make_frame(4, 2)));
    ASSERT_TRUE(store.store(key_of(2), make_frame(4, 2)));
    EXPECT_TRUE(store.contains_all({}));
    const std::vector<MltFrameCacheKey> both = {key_of(1), key_of(2)};
    EXPECT_TRUE(store.contains_all(both));

    fs::remove(store.path_for(key_of(2)));
    EXPECT_FALSE(store.contains_all(both)) << "accounted but gone";
    const auto gone = store.load(key_of(2));
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_FALSE(store.entries.contains(store.path_for(key_of(2)).string()));
    EXPECT_EQ(store.total_bytes, kFrameFile);

    // A corrupt file is reported by load and left for the caller to remove.
    testing::write_all(store.path_for(key_of(1)), std::string(kFrameFile, 'z'));
    EXPECT_FALSE(store.load(key_of(1)));
    EXPECT_TRUE(fs::exists(store.path_for(key_of(1))));
    store.remove(key_of(1));
    EXPECT_FALSE(fs::exists(store.path_for(key_of(1))));
    EXPECT_TRUE(store.entries.empty());
}

// Every store rescans the folder, so the age that counts across processes is
// the modification time, which a load refreshes.
TEST(FrameDiskStore, EvictsLeastRecentlyUsedWithinQuota) {
    test::ScratchDir dir("disk-evict");
    auto store = DiskStore::create(dir.path() / "frames-v3", 3 * kFrameFile);
    for (std::uint8_t k = 1; k <= 3; ++k) ASSERT_TRUE(store.store(key_of(k), make_frame(4, 2, 0, k)));
    set_mtime(store.path_for(key_of(1)), 3000);
    set_mtime(store.path_for(key_of(2)), 1000);
    set_mtime(store.path_for(key_of(3)), 2000);
    ASSERT_TRUE(store.store(key_of(4), make_frame(4, 2)));
    EXPECT_FALSE(fs::exists(store.path_for(key_of(2)))) << "the oldest goes";
    ASSERT_TRUE(store.load(key_of(3)));  // 3 is now recent
    ASSERT_TRUE(store.store(key_of(5), make_frame(4, 2)));
    EXPECT_FALSE(fs::exists(store.path_for(key_of(1))));
    for (std::uint8_t k : {3, 4, 5}) EXPECT_TRUE(fs::exists(store.path_for(key_of(k)))) << int(k);
    EXPECT_EQ(store.total_bytes, 3 * kFrameFile);
}

// Another process storing the same frames at the same time: both succeed,
// every file is whole, and no temporary file is left.
TEST(FrameDiskStore, TwoProcessesStoreTheSameFrames) {
    test::ScratchDir dir("disk-processes");
    const auto root = dir.path() / "frames-v3";
    ASSERT_TRUE(claim_directory(root).value_or(false));
    constexpr int kFrames = 40;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto store = DiskStore::create(root, 1 << 24);
        bool ok = store.enabled;
        for (int k = 0; k < kFrames; ++k) ok = store.store(key_of(k), make_frame(64, 8, 0, k)).has_value() && ok;
        ::_exit(ok ? 0 : 1);
    }
    auto store = DiskStore::create(root, 1 << 24);
    bool ok = store.enabled;
    for (int k = kFrames - 1; k >= 0; --k) ok = store.store(key_of(k), make_frame(64, 8, 0, k)).has_value() && ok;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(files_ending(root, ".tmp"), 0u);
    for (int k = 0; k < kFrames; ++k) {
        auto loaded = store.load(key_of(k));
        ASSERT_TRUE(loaded && *loaded) << k;
        EXPECT_EQ((*loaded)->bytes.bytes()[0], static_cast<std::uint8_t>(k));
    }
}

// flock(1) holding the lock file keeps a store waiting until it lets go.
TEST(FrameDiskStore, StoreWaitsForTheCrossProcessLock) {
    test::ScratchDir dir("disk-flock");
    auto store = DiskStore::create(dir.path() / "frames-v3", 1 << 20);
    const auto lock = (store.root / kLockFileName).string();
    const auto held = dir.path() / "held";
    const std::string holder = "flock " + test::shell_quote(lock) + " sh -c " +
                               test::shell_quote("touch " + test::shell_quote(held.string()) + "; sleep 0.6") +
                               " > /dev/null 2>&1 &";
    ASSERT_TRUE(test::shell_output(holder));
    for (int i = 0; i < 300 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(held));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(store.store(key_of(1), make_frame(4, 2)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(store.path_for(key_of(1))));

    // Space reservation never waits inside the lock: a caller that stops
    // wanting the space is answered false while the lock is held.
    const auto held2 = dir.path() / "held2";
    ASSERT_TRUE(test::shell_output("flock " + test::shell_quote(lock) + " sh -c " +
                                   test::shell_quote("touch " + test::shell_quote(held2.string()) + "; sleep 0.5") +
                                   " > /dev/null 2>&1 &"));
    for (int i = 0; i < 300 && !fs::exists(held2); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int asked = 0;
    const auto reserved = store.reserve_space_with(0, 1, [&] { return ++asked < 4; });
    ASSERT_TRUE(reserved);
    EXPECT_FALSE(*reserved);
}

TEST(FrameDiskStore, ReserveSpace) {
    test::ScratchDir dir("disk-reserve");
    auto store = DiskStore::create(dir.path() / "frames-v3", 1 << 20);
    for (std::uint8_t k = 1; k <= 3; ++k) ASSERT_TRUE(store.store(key_of(k), make_frame(4, 2)));
    const auto always = [] { return true; };
    auto enough = store.reserve_space_with(0, 1, always);
    ASSERT_TRUE(enough);
    EXPECT_TRUE(*enough);
    EXPECT_EQ(store.entries.size(), 3u) << "nothing deleted with enough space";

    // Asking for more than the volume holds frees every frame, oldest first,
    // and answers that it still does not suffice.
    auto too_much = store.reserve_space_with(std::numeric_limits<std::uint64_t>::max() / 2, 1, always);
    ASSERT_TRUE(too_much);
    EXPECT_FALSE(*too_much);
    EXPECT_TRUE(store.entries.empty());

    const auto overflow = store.reserve_space_with(std::numeric_limits<std::uint64_t>::max(), 1, always);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message, "cache space reservation overflow");
    EXPECT_EQ(overflow.error().code, std::errc::invalid_argument);
}

}  // namespace
}  // namespace tavik::mlt_engine::frame_cache::disk
