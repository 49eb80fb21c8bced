// The pending trash roots: the file's form, what a load ignores, what a
// failed store keeps in memory, and that concurrent remembers racing a
// finalisation's load and store never lose a root.

#include "persistence/trash/trash_registry.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "src/commands/project/trash_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using trash_registry::Roots;

class TrashRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = *trash_registry::registry_path();
        fs::remove_all(path_);
        ASSERT_TRUE(trash_registry::store_pending_roots({}));
    }
    void TearDown() override {
        fs::remove_all(path_);
        (void)trash_registry::store_pending_roots({});
    }
    fs::path path_;
};

TEST_F(TrashRegistryTest, StoredSortedOnceAndCompact) {
    EXPECT_EQ(trash_testing::read_file(path_), "[]");
    trash_registry::remember_pending_root("/work/b");
    trash_registry::remember_pending_root("/work/a");
    trash_registry::remember_pending_root("/work/b");
    EXPECT_EQ(trash_testing::read_file(path_), "[\"/work/a\",\"/work/b\"]");
    EXPECT_EQ(trash_registry::load_pending_roots(), (Roots{"/work/a", "/work/b"}));
    // No temporaries stay beside it.
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(std::string(trash_registry::kRegistryName) + ".tmp"),
                  std::string::npos);
    }
}

TEST_F(TrashRegistryTest, ForeignContentIsIgnoredAndReplaced) {
    trash_testing::write_file(path_, "{}");
    EXPECT_TRUE(trash_registry::load_pending_roots().empty());
    trash_registry::remember_pending_root("/work/c");
    EXPECT_EQ(trash_testing::read_file(path_), "[\"/work/c\"]");
    // Roots only in the file (another process wrote them) are loaded too.
    trash_testing::write_file(path_, "[\"/work/d\"]");
    EXPECT_EQ(trash_registry::load_pending_roots(), (Roots{"/work/c", "/work/d"}));
}

TEST_F(TrashRegistryTest, AFailedStoreIsLoggedAndTheRootStaysInMemory) {
    fs::remove(path_);
    fs::create_directories(path_ / "blocker");  // a folder where the file goes: the rename fails
    log::Capture capture;
    trash_registry::remember_pending_root("/work/e");
    const auto warnings = capture.with_message("persist pending media trash root failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].field("error").starts_with("IO error: commit trash registry: ")) << warnings[0].field("error");
    EXPECT_TRUE(trash_registry::load_pending_roots().contains("/work/e"));
    auto stored = trash_registry::store_pending_roots({"/work/f"});
    ASSERT_FALSE(stored);
    EXPECT_EQ(trash_registry::memory_roots(), Roots{"/work/f"});
}

// A finalisation that keeps every root it saw, racing many remembers: every
// remembered root survives, including those remembered between its load
// and its store.
TEST_F(TrashRegistryTest, ConcurrentRemembersRacingAFinalisationLoseNoRoot) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::atomic<bool> done{false};
    std::thread finaliser([&] {
        while (!done) {
            const auto start = trash_registry::load_for_pass();
            std::this_thread::yield();
            (void)trash_registry::store_after_pass(start, start.roots);
        }
    });
    std::vector<std::thread> rememberers;
    for (int t = 0; t < kThreads; ++t) {
        rememberers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                trash_registry::remember_pending_root("/race/" + std::to_string(t) + "/" + std::to_string(i));
            }
        });
    }
    for (auto& r : rememberers) r.join();
    done = true;
    finaliser.join();
    const Roots roots = trash_registry::load_pending_roots();
    EXPECT_EQ(roots.size(), static_cast<std::size_t>(kThreads * kEach));
    const auto file = json::from_text<std::vector<std::string>>(trash_testing::read_file(path_));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(TrashRegistryTest, APassDropsWhatItSawButKeepsLaterRoots) {
    trash_registry::remember_pending_root("/work/seen");
    const auto start = trash_registry::load_for_pass();
    trash_registry::remember_pending_root("/work/later");
    trash_registry::remember_pending_root("/work/seen");  // trashed again during the pass
    ASSERT_TRUE(trash_registry::store_after_pass(start, {}));
    EXPECT_EQ(trash_registry::load_pending_roots(), (Roots{"/work/later", "/work/seen"}));
    const auto next = trash_registry::load_for_pass();
    ASSERT_TRUE(trash_registry::store_after_pass(next, {"/work/later"}));
    EXPECT_EQ(trash_testing::read_file(path_), "[\"/work/later\"]");
}

}  // namespace
}  // namespace tavik::commands::project
