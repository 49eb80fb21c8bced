#include "mlt_engine/frame_cache/disk_handle.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "support/scratch_dir.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::mlt_engine::frame_cache {
namespace {

namespace fs = std::filesystem;
using testing::key_of;
using testing::make_frame;

const MltFrameDisk::Guard kAlways = [] { return true; };

// Whether another open file could take the exclusive lock now.
bool lockable(const fs::path& file) {
    utils::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Points the process's runtime cache at a scratch root for one test.
class ActiveRoot {
public:
    explicit ActiveRoot(const fs::path& root) { runtime_cache::set_active_root(root); }
    ~ActiveRoot() { runtime_cache::set_active_root({}); }
};

TEST(FrameDiskHandle, GuardedStoreAndIndependentLoad) {
    test::ScratchDir dir("handle-store");
    const auto disk = MltFrameDisk::create(dir.path() / "frames-v3", 1 << 20);
    auto stored = disk.store_if(key_of(1), make_frame(4, 2), [] { return false; });
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
    EXPECT_EQ(disk.status(), (std::pair<std::uint64_t, std::uint64_t>{0, 0})) << "a stale guard writes nothing";

    stored = disk.store_if(key_of(1), make_frame(4, 2, 0, 42), kAlways);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored);
    EXPECT_EQ(disk.status().first, 1u);
    EXPECT_TRUE(disk.confirm_validated(key_of(1)));
    EXPECT_FALSE(disk.confirm_validated(key_of(2)));

    const auto loaded = disk.load_independent_if(key_of(1), kAlways);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->bytes.bytes()[0], 42);
    EXPECT_FALSE(*disk.load_independent_if(key_of(1), [] { return false; }));
    EXPECT_FALSE(*disk.load_independent_if(key_of(7), kAlways)) << "a missing file is no error";
    const std::vector<MltFrameCacheKey> one = {key_of(1)};
    EXPECT_EQ(disk.try_contains_all(one), DiskPresence::Yes);
}

// A file cut short by hand: the load reports it, and a locked second read
// confirms it and removes the file.
TEST(FrameDiskHandle, TruncatedFileIsRemovedAfterALockedReload) {
    test::ScratchDir dir("handle-truncated");
    const auto root = dir.path() / "frames-v3";
    const auto disk = MltFrameDisk::create(root, 1 << 20);
    ASSERT_TRUE(disk.store_if(key_of(1), make_frame(4, 2), kAlways));
    const auto path = root / (key_of(1).file_stem() + ".sbgra");
    fs::resize_file(path, 90);
    const auto loaded = disk.load_independent_if(key_of(1), kAlways);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "MLT frame cache file length disagrees with its header");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(disk.status().first, 0u);
}

TEST(FrameDiskHandle, RemoveSessionFramesKeepsDurableAndOthersFrames) {
    test::ScratchDir dir("handle-session");
    const auto root = dir.path() / "frames-v3";
    const auto ours = MltFrameDisk::create(root, 4 * (84 + 32));
    const auto theirs = MltFrameDisk::create(root, 1 << 20);  // another process's store
    const auto file = [&](std::uint8_t k) { return root / (key_of(k).file_stem() + ".sbgra"); };
    ASSERT_TRUE(ours.store_if(key_of(1), make_frame(4, 2), kAlways));
    struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file(1).c_str(), old_times, 0), 0);
    for (std::uint8_t k : {2, 3}) ASSERT_TRUE(ours.store_if(key_of(k), make_frame(4, 2), kAlways));
    ASSERT_TRUE(theirs.store_if(key_of(9), make_frame(4, 2), kAlways));
    ours.keep_durable(key_of(2));
    // Over quota with the fifth file: the oldest (ours, 1) is evicted.
    ASSERT_TRUE(ours.store_if(key_of(4), make_frame(4, 2), kAlways));
    EXPECT_FALSE(fs::exists(file(1)));

    const auto removed = ours.remove_session_frames();
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 3u) << "1 (already evicted), 3 and 4";
    EXPECT_TRUE(fs::exists(file(2))) << "durable";
    EXPECT_TRUE(fs::exists(file(9))) << "stored by another process";
    EXPECT_FALSE(fs::exists(file(3)));
    EXPECT_FALSE(fs::exists(file(4)));
    EXPECT_EQ(*ours.remove_session_frames(), 0u);

    ASSERT_TRUE(ours.clear());
    EXPECT_EQ(ours.status(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_FALSE(fs::exists(file(2)));
    EXPECT_FALSE(fs::exists(file(9)));
    EXPECT_TRUE(fs::exists(root / ".tavik-mlt-frame-cache-v2")) << "clear keeps the marker";
}

TEST(FrameDiskHandle, RoutingFollowsTheRuntimeCache) {
    test::ScratchDir dir("handle-routing");
    ActiveRoot first(dir.path() / "a");
    const auto first_root = runtime_cache::frame_root();
    ASSERT_TRUE(first_root.native().starts_with((dir.path() / "a").native()));
    EXPECT_EQ(first_root.filename(), "frames-v3");

    auto fixed = MltFrameDisk::create(dir.path() / "fixed", 1 << 20);
    auto routed = MltFrameDisk::create(dir.path() / "fixed", 1 << 20);
    routed.set_routed(true);
    ASSERT_TRUE(routed.store_if(key_of(1), make_frame(4, 2), kAlways));
    EXPECT_TRUE(fs::exists(first_root / (key_of(1).file_stem() + ".sbgra")));
    EXPECT_FALSE(lockable(first_root / ".tavik-mlt-frame-cache.live")) << "the store holds the folder live";

    runtime_cache::set_active_root(dir.path() / "b");
    const auto second_root = runtime_cache::frame_root();
    const std::vector<MltFrameCacheKey> one = {key_of(1)};
    EXPECT_EQ(routed.try_contains_all(one), DiskPresence::Unknown) << "moved since the store looked";
    EXPECT_FALSE(routed.contains_all(one)) << "the next operation works in the new root";
    EXPECT_EQ(routed.current_root(), second_root);
    EXPECT_TRUE(lockable(first_root / ".tavik-mlt-frame-cache.live")) << "the old store let go";
    EXPECT_EQ(fixed.current_root(), dir.path() / "fixed") << "a handle that does not route stays";

    runtime_cache::note_sweep();
    EXPECT_EQ(routed.try_contains_all(one), DiskPresence::Unknown) << "swept since the store looked";

    // The folder breaks under the store: the write fails once, the folder
    // is reported, and the retry lands in the cache's fallback root.
    fs::remove_all(second_root);
    testing::write_all(second_root, "not a folder");
    ASSERT_TRUE(routed.store_if(key_of(2), make_frame(4, 2), kAlways));
    runtime_cache::set_active_root({});
    const auto fallback = runtime_cache::frame_root();
    EXPECT_EQ(routed.current_root(), fallback);
    EXPECT_TRUE(fs::exists(fallback / (key_of(2).file_stem() + ".sbgra")));
    ASSERT_TRUE(routed.clear());
}

}  // namespace
}  // namespace tavik::mlt_engine::frame_cache
