#include "runtime_cache/leases.hpp"

#include <sys/file.h>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "src/runtime_cache/cache_tree.hpp"
#include "support/scratch_dir.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::runtime_cache {
namespace {

namespace fs = std::filesystem;

using namespace testing;

// Whether another open file description could lock the file exclusively now.
bool exclusive_free(const fs::path& file) {
    if (!fs::exists(file)) return true;
    utils::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(RuntimeCacheLeases, OneLeasePerRunWhileAnyHandleLives) {
    test::ScratchDir dir("rc-lease");
    const fs::path run = make_run(dir.path(), hex_name('a', 32), 1, 0);
    std::shared_ptr<const RunLease> first, second;
    std::thread a([&] { first = lease_run(run).value_or(nullptr); });
    std::thread b([&] { second = lease_run(run).value_or(nullptr); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(exclusive_free(run / kRunLiveName));
    first.reset();
    EXPECT_FALSE(exclusive_free(run / kRunLiveName)) << "one handle still lives";
    second.reset();
    EXPECT_TRUE(exclusive_free(run / kRunLiveName));
    auto third = lease_run(run);
    ASSERT_TRUE(third);
    EXPECT_FALSE(exclusive_free(run / kRunLiveName));
}

// A lease waits while a sweep (an exclusive holder) removes the run.
TEST(RuntimeCacheLeases, LeaseWaitsForAnExclusiveHolder) {
    test::ScratchDir dir("rc-lease-wait");
    const fs::path run = make_run(dir.path(), hex_name('b', 32), 1, 0);
    write_file(run / kRunLiveName, "");
    auto holder = std::make_unique<HeldByOtherProcess>(run / kRunLiveName, "-x");
    ASSERT_TRUE(holder->held());
    std::atomic<bool> leased{false};
    std::thread waiter([&] { leased = lease_run(run).has_value(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(leased);
    holder.reset();
    waiter.join();
    EXPECT_TRUE(leased);
}

TEST(RuntimeCacheLeases, BuildScopesCollectOnTheirOwnThreadAndNest) {
    test::ScratchDir dir("rc-scope");
    const fs::path outer_run = make_run(dir.path(), hex_name('a', 32), 1, 0);
    const fs::path inner_run = make_run(dir.path(), hex_name('b', 32), 1, 0);
    const fs::path dropped_run = make_run(dir.path(), hex_name('c', 32), 1, 0);

    ASSERT_TRUE(retain_for_build(outer_run)) << "no scope: succeeds";
    EXPECT_TRUE(exclusive_free(outer_run / kRunLiveName)) << "and takes no lease";

    BakeLeaseScope outer;
    ASSERT_TRUE(retain_for_build(outer_run));
    std::vector<LeaseHandle> inner_leases;
    {
        BakeLeaseScope inner;
        ASSERT_TRUE(retain_for_build(inner_run));
        inner_leases = inner.finish();
    }
    {
        BakeLeaseScope unfinished;
        ASSERT_TRUE(retain_for_build(dropped_run));
    }
    std::thread other([&] { EXPECT_FALSE(BakeLeaseScope::retain(std::make_shared<int>(1))); });
    other.join();
    const std::vector<LeaseHandle> outer_leases = outer.finish();
    EXPECT_EQ(outer_leases.size(), 1u);
    EXPECT_EQ(inner_leases.size(), 1u);
    EXPECT_FALSE(exclusive_free(outer_run / kRunLiveName));
    EXPECT_FALSE(exclusive_free(inner_run / kRunLiveName));
    EXPECT_TRUE(exclusive_free(dropped_run / kRunLiveName)) << "a dropped scope releases its leases";
    EXPECT_FALSE(BakeLeaseScope::retain(std::make_shared<int>(1)));
}

TEST(RuntimeCacheLeases, SourceLeasesOnlyForMarkedFrameSequences) {
    test::ScratchDir dir("rc-source");
    const fs::path run = make_run(dir.path(), hex_name('a', 32), 1, 0);
    const fs::path unmarked = dir.path() / hex_name('b', 32);
    write_file(unmarked / "f_00000.png", "");
    const std::string props = "\\?framerate=30/1&start_number=0";
    struct Case {
        std::string path;
        bool leased;
    };
    const Case cases[] = {
        {(run / "f_%05d.png").string() + props, true},
        {(run / "f_%05d.png").string(), false},
        {(run / "f_%04d.png").string() + props, false},
        {(unmarked / "f_%05d.png").string() + props, false},
        {"/media/clip.mov", false},
        {std::string("/x/\xff/f_%05d.png") + props, false},
    };
    for (const Case& c : cases) EXPECT_EQ(bake_source_lease(c.path) != nullptr, c.leased) << c.path;
}

}  // namespace
}  // namespace tavik::runtime_cache
