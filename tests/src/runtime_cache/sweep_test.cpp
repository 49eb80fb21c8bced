#include "runtime_cache/sweep.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "src/runtime_cache/cache_tree.hpp"
#include "runtime_cache/leases.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::runtime_cache {
namespace {

namespace fs = std::filesystem;

using namespace testing;

const Entry* find(const std::vector<Entry>& entries, const fs::path& path) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
    return it == entries.end() ? nullptr : &*it;
}

TEST(RuntimeCacheNames, FrameAndRunFileNames) {
    struct Case {
        std::string name;
        bool frame;
        bool run;
    };
    const Case cases[] = {
        {std::string(64, 'a') + ".sbgra", true, false},
        {std::string(63, 'a') + ".sbgra", false, false},
        {std::string(65, 'a') + ".sbgra", false, false},
        {std::string(64, 'A') + ".sbgra", false, false},
        {std::string(64, 'g') + ".sbgra", false, false},
        {"f_00000.png", false, true},
        {"f_7.png", false, true},
        {"f_.png", false, false},
        {"f_0a.png", false, false},
        {"complete", false, true},
        {".tavik-bake-v1", false, true},
        {".tavik-cache.live", false, true},
        {".DS_Store", false, true},
        {"notes.txt", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_frame_file_name(c.name), c.frame) << c.name;
        EXPECT_EQ(is_run_file_name(c.name), c.run) << c.name;
    }
}

// Which run folders are entries, and which are protected by age.
TEST(RuntimeCacheScan, RunFoldersByNameContentAndAge) {
    test::ScratchDir dir("rc-scan");
    const fs::path root = make_root(dir.path() / "root");
    const fs::path graphics = root / "graphics";
    const std::string hex32 = hex_name('a', 32);

    const fs::path plain = make_run(graphics, hex32, 100, 3600);
    const fs::path suffixed = make_run(graphics, hex_name('b', 32) + ".1920x1080", 10, 3600);
    const fs::path upper = make_run(graphics, hex_name('C', 32), 10, 3600);
    const fs::path short_name = make_run(graphics, hex_name('d', 31), 10, 3600);
    const fs::path foreign = make_run(graphics, hex_name('e', 32), 10, 3600);
    write_file(foreign / "notes.txt", "mine");
    const fs::path fresh = make_run(graphics, hex_name('1', 32), 10, 119);
    const fs::path settled = make_run(graphics, hex_name('2', 32), 10, 121);
    const fs::path empty_leftover = graphics / hex_name('3', 32);
    write_file(empty_leftover / ".DS_Store", "ds");
    const fs::path unmarked_complete = graphics / hex_name('4', 32);
    write_file(unmarked_complete / ".DS_Store", "ds");
    write_file(unmarked_complete / "complete", "");
    const fs::path linked = graphics / hex_name('5', 32);
    fs::create_directory_symlink(plain, linked);

    auto scanned = scan(root);
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    const auto& entries = *scanned;

    ASSERT_NE(find(entries, plain), nullptr);
    EXPECT_EQ(find(entries, plain)->bytes, 100u + kRunMarkerContent.size());
    EXPECT_TRUE(find(entries, plain)->graphic);
    EXPECT_FALSE(find(entries, plain)->is_protected);
    EXPECT_NE(find(entries, suffixed), nullptr);
    EXPECT_EQ(find(entries, upper), nullptr);
    EXPECT_EQ(find(entries, short_name), nullptr);
    EXPECT_EQ(find(entries, foreign), nullptr);
    EXPECT_EQ(find(entries, linked), nullptr);
    ASSERT_NE(find(entries, fresh), nullptr);
    EXPECT_TRUE(find(entries, fresh)->is_protected) << "written 119 s ago";
    ASSERT_NE(find(entries, settled), nullptr);
    EXPECT_FALSE(find(entries, settled)->is_protected) << "written 121 s ago";
    ASSERT_NE(find(entries, empty_leftover), nullptr);
    EXPECT_EQ(find(entries, empty_leftover)->last_used, 0u);
    EXPECT_EQ(find(entries, unmarked_complete), nullptr);
}

// A run at exactly 120 s is no longer protected. Stamps are whole seconds;
// a pass that crossed a second boundary is repeated.
TEST(RuntimeCacheScan, ProtectionEndsAtOneHundredTwentySeconds) {
    test::ScratchDir dir("rc-age");
    const fs::path run = make_run(dir.path() / "graphics", hex_name('a', 32), 1, 0);
    for (const auto& [seconds, expected] : {std::pair{119, true}, std::pair{120, false}}) {
        std::optional<bool> seen;
        for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
            const std::uint64_t start = now();
            for (const char* file : {kRunMarkerName.data(), "f_00000.png", "complete"}) {
                set_mtime(run / file, static_cast<std::int64_t>(start) - seconds);
            }
            auto entry = graphic_metadata(run, false);
            ASSERT_TRUE(entry && *entry);
            if (now() == start) seen = (*entry)->is_protected;
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, expected) << seconds;
    }
}

TEST(RuntimeCacheScan, FrameFilesOnlyInMarkedLeaves) {
    test::ScratchDir dir("rc-leaves");
    const fs::path root = make_root(dir.path() / "root");
    const fs::path leaf = make_leaf(root);
    const fs::path frame = make_frame(leaf, 'a', 4096, 10);
    write_file(leaf / (hex_name('b', 63) + ".sbgra"), "x");
    write_file(leaf / "index.tmp", "x");
    const fs::path unmarked = root / "frames" / "1.0.0" / "other";
    write_file(unmarked / (hex_name('c', 64) + ".sbgra"), "x");
    const fs::path wrong_marker = root / "frames" / "1.0.0" / "wrong";
    write_file(wrong_marker / kLeafMarkerName, "Tavik MLT frame cache v1\n");
    write_file(wrong_marker / (hex_name('d', 64) + ".sbgra"), "x");

    auto scanned = scan(root);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ(scanned->front().path, frame);
    EXPECT_EQ(scanned->front().bytes, 4096u);
    EXPECT_FALSE(scanned->front().graphic);
}

struct SweepTree {
    test::ScratchDir dir{"rc-sweep"};
    fs::path root = make_root(dir.path() / "root");
    fs::path leaf = make_leaf(root);
    LegacyFolders legacy = quiet_legacy(dir.path());

    CacheResult<SweepResult> run(std::uint64_t max_bytes, std::uint32_t days, bool force) {
        const fs::path roots[] = {root};
        return sweep(roots, max_bytes, days, force, legacy);
    }
};

// Over quota with nothing stale: the oldest go until the total fits, then
// nothing more.
TEST(RuntimeCacheSweep, OverQuotaRemovesOldestUntilWithin) {
    SweepTree tree;
    std::vector<fs::path> frames;
    // 11 frames of 1 GiB, from 11 hours to 1 hour old.
    for (int i = 0; i < 11; ++i) frames.push_back(make_frame(tree.leaf, "0123456789a"[i], kGiB, (11 - i) * 3600));
    auto swept = tree.run(10 * kGiB, 30, false);
    ASSERT_TRUE(swept) << swept.error().to_string();
    EXPECT_EQ(swept->removed_bytes, kGiB);
    EXPECT_EQ(swept->failed_removals, 0u);
    EXPECT_FALSE(fs::exists(frames[0]));
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_TRUE(fs::exists(frames[i])) << i;
}

// Within quota only what is older than the age limit goes; the tree is aged
// with touch(1).
TEST(RuntimeCacheSweep, WithinQuotaRemovesOnlyStaleEntries) {
    SweepTree tree;
    const fs::path old_frame = make_frame(tree.leaf, 'a', 10, 0);
    const fs::path young_frame = make_frame(tree.leaf, 'b', 10, 0);
    const fs::path old_run = make_run(tree.root / "graphics", hex_name('c', 32), 10, 0);
    for (const fs::path& file : {old_frame, old_run / "f_00000.png", old_run / "complete", old_run / kRunMarkerName}) {
        ASSERT_TRUE(test::shell_output("touch -d '31 days ago' " + test::shell_quote(file.string())));
    }
    ASSERT_TRUE(test::shell_output("touch -d '29 days ago' " + test::shell_quote(young_frame.string())));
    auto swept = tree.run(10 * kGiB, 30, false);
    ASSERT_TRUE(swept);
    EXPECT_FALSE(fs::exists(old_frame));
    EXPECT_FALSE(fs::exists(old_run));
    EXPECT_TRUE(fs::exists(young_frame));
    EXPECT_EQ(swept->removed_bytes, 10u + 10u + kRunMarkerContent.size());
}

TEST(RuntimeCacheSweep, ForceRemovesEverythingUnprotected) {
    SweepTree tree;
    const fs::path frame = make_frame(tree.leaf, 'a', 10, 60);
    const fs::path fresh_run = make_run(tree.root / "graphics", hex_name('b', 32), 10, 5);
    const fs::path leftover = tree.root / "graphics" / hex_name('c', 32);
    write_file(leftover / ".DS_Store", "d");
    auto swept = tree.run(10 * kGiB, 30, true);
    ASSERT_TRUE(swept);
    EXPECT_FALSE(fs::exists(frame));
    EXPECT_FALSE(fs::exists(leftover)) << "a run with only .DS_Store has last_used 0";
    EXPECT_TRUE(fs::exists(fresh_run)) << "written 5 s ago";
}

TEST(RuntimeCacheSweep, EverythingProtectedRemovesNothing) {
    SweepTree tree;
    make_run(tree.root / "graphics", hex_name('b', 32), 10, 1);
    make_run(tree.root / "graphics", hex_name('c', 32), 10, 2);
    auto swept = tree.run(kGiB, 1, true);
    ASSERT_TRUE(swept);
    EXPECT_EQ(swept->removed_bytes, 0u);
    EXPECT_EQ(swept->failed_removals, 0u);
}

// Locks held by another process keep what they guard: the maintenance lock
// keeps the whole root (not even counted), the leaf lock its frames, a
// shared lease lock its run.
TEST(RuntimeCacheSweep, LocksOfAnotherProcessAreRespected) {
    struct Case {
        const char* what;
        std::function<fs::path(SweepTree&)> lock_file;
        const char* mode;
    };
    const Case cases[] = {
        {"maintenance lock", [](SweepTree& t) { return t.root / kMaintenanceLockName; }, "-x"},
        {"leaf lock", [](SweepTree& t) { return t.leaf / kLeafLockName; }, "-x"},
        {"lease", [](SweepTree& t) { return t.root / "graphics" / hex_name('b', 32) / kRunLiveName; }, "-s"},
    };
    for (const Case& c : cases) {
        SweepTree tree;
        const fs::path frame = make_frame(tree.leaf, 'a', 100, 3600);
        const fs::path run = make_run(tree.root / "graphics", hex_name('b', 32), 100, 3600);
        write_file(tree.leaf / kLeafLockName, "");
        write_file(tree.root / kMaintenanceLockName, "");
        write_file(run / kRunLiveName, "");
        const fs::path lock_file = c.lock_file(tree);
        HeldByOtherProcess held(lock_file, c.mode);
        ASSERT_TRUE(held.held()) << c.what;
        auto swept = tree.run(kGiB, 30, true);
        ASSERT_TRUE(swept) << c.what;
        const bool root_kept = lock_file.filename() == kMaintenanceLockName;
        EXPECT_EQ(fs::exists(frame), root_kept || lock_file.filename() == kLeafLockName) << c.what;
        EXPECT_EQ(fs::exists(run), root_kept || lock_file.filename() == kRunLiveName) << c.what;
    }
}

TEST(RuntimeCacheSweep, LeaseOfThisProcessKeepsItsRun) {
    SweepTree tree;
    const fs::path leased = make_run(tree.root / "graphics", hex_name('a', 32), 100, 3600);
    const fs::path free = make_run(tree.root / "graphics", hex_name('b', 32), 100, 3600);
    auto lease = lease_run(leased);
    ASSERT_TRUE(lease);
    ASSERT_TRUE(tree.run(kGiB, 30, true));
    EXPECT_TRUE(fs::exists(leased));
    EXPECT_FALSE(fs::exists(free));
    lease->reset();
    ASSERT_TRUE(tree.run(kGiB, 30, true));
    EXPECT_FALSE(fs::exists(leased));
}

TEST(RuntimeCacheSweep, UnownedRootIsNeverTouched) {
    test::ScratchDir dir("rc-unowned");
    const fs::path root = dir.path() / "root";
    const fs::path leaf = make_leaf(root);
    const fs::path frame = make_frame(leaf, 'a', 10, 3600 * 24 * 400);
    const fs::path roots[] = {root};
    auto swept = sweep(roots, kGiB, 1, true, quiet_legacy(dir.path()));
    ASSERT_TRUE(swept);
    EXPECT_TRUE(fs::exists(frame));
}

// A removal the file system refuses is logged and counted once, and the
// sweep goes on to the next, younger entry because the total did not fall.
TEST(RuntimeCacheSweep, RefusedRemovalIsCountedAndTheSweepGoesOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes files from a read-only folder";
    SweepTree tree;
    const fs::path other_leaf = make_leaf(tree.root, "0.9.0");
    const fs::path stuck = make_frame(other_leaf, 'a', kGiB, 7200);
    const fs::path next = make_frame(tree.leaf, 'b', kGiB, 3600);
    // The leaf's lock file was made when the leaf was, before it went read-only.
    write_file(other_leaf / kLeafLockName, "");
    ::chmod(other_leaf.c_str(), 0500);
    log::Capture capture;
    auto swept = tree.run(kGiB, 30, false);
    ::chmod(other_leaf.c_str(), 0700);
    ASSERT_TRUE(swept) << swept.error().to_string();
    EXPECT_EQ(swept->failed_removals, 1u);
    EXPECT_EQ(capture.with_message("cache deletion failed").size(), 1u);
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(next));
}

TEST(RuntimeCacheLegacy, ProcessListNamesOtherInstances) {
    const std::uint32_t self = 4242;
    struct Case {
        std::string listing;
        bool other;
    };
    const Case cases[] = {
        {"", false},
        {"  1 systemd\n 4242 tavik-app\n", false},
        {" 4243 tavik-app\n", true},
        {" 4243 /usr/bin/TAVIK\n", true},
        {" 4243 C:\\bin\\tavik.exe\n", true},
        {" 4243 tavik-app-helper\n", false},
        {"+4242 tavik\n", false},
        {"x42 tavik\n", true},
        {"tavik\n", false},
        {" 99999999999 tavik\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(lists_other_instance(c.listing, self), c.other) << c.listing;
    EXPECT_TRUE(other_instance_running("/nonexistent/ps")) << "an unreadable list counts as another instance";
    EXPECT_TRUE(other_instance_running("/bin/false"));
    EXPECT_FALSE(other_instance_running("/bin/true"));
}

TEST(RuntimeCacheLegacy, OldRunsAreKeptWhileAnotherInstanceRuns) {
    test::ScratchDir dir("rc-legacy");
    const fs::path run = dir.path() / "tavik_graphics_bake" / hex_name('a', 32);
    write_file(run / "f_00000.png", "png");
    write_file(run / "complete", " 1920x+1080\n");
    age(run / "f_00000.png", 3600);
    age(run / "complete", 3600);
    const fs::path bad_complete = dir.path() / "tavik_graphics_bake" / hex_name('b', 32);
    write_file(bad_complete / "complete", "0x1080");
    const fs::path leaf = dir.path() / "tavik_mlt_frame_cache" / "v" / "leaf";
    write_file(leaf / kLeafMarkerName, kLeafMarkerContent);
    const fs::path frame = make_frame(leaf, 'c', 10, 3600);

    // A stand-in process list that shows another instance.
    const fs::path ps = dir.path() / "ps";
    write_file(ps, "#!/bin/sh\necho ' 1 tavik-app'\n");
    fs::permissions(ps, fs::perms::owner_all);
    LegacyFolders folders = quiet_legacy(dir.path());
    folders.ps_program = ps;
    auto listed = legacy_entries(folders);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    ASSERT_NE(find(*listed, run), nullptr);
    EXPECT_TRUE(find(*listed, run)->is_protected);
    EXPECT_TRUE(find(*listed, run)->legacy);
    EXPECT_FALSE(find(*listed, frame)->is_protected);

    {
        HeldByOtherProcess live(leaf / kLeafLiveName, "-s");
        ASSERT_TRUE(live.held());
        auto while_live = legacy_entries(quiet_legacy(dir.path()));
        ASSERT_TRUE(while_live);
        EXPECT_TRUE(find(*while_live, frame)->is_protected);
    }
    const fs::path no_roots[] = {dir.path() / "none"};
    ASSERT_TRUE(sweep(no_roots, kGiB, 30, true, folders));
    EXPECT_TRUE(fs::exists(run));
    EXPECT_FALSE(fs::exists(frame));
    ASSERT_TRUE(sweep(no_roots, kGiB, 30, true, quiet_legacy(dir.path())));
    EXPECT_FALSE(fs::exists(run));
    EXPECT_TRUE(fs::exists(bad_complete)) << "not an old run";
}

}  // namespace
}  // namespace tavik::runtime_cache
