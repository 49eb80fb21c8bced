#include "runtime_cache/runtime_cache.hpp"

#include <gtest/gtest.h>

#include "src/runtime_cache/cache_tree.hpp"
#include "support/scratch_dir.hpp"
#include "tavik/version.hpp"

namespace tavik::runtime_cache {
namespace {

namespace fs = std::filesystem;

using namespace testing;

// A cache of the test's own: default root, legacy folders and config file
// inside one scratch folder.
struct Fixture {
    test::ScratchDir dir{"rc-cache"};
    fs::path config = dir.path() / "config" / "runtime-cache.json";

    RuntimeCache::Places places() const {
        fs::create_directories(dir.path() / "tmp");
        RuntimeCache::Places p = RuntimeCache::places_for(dir.path() / "tmp" / "tavik-runtime-cache");
        p.legacy.ps_program = "/bin/true";
        return p;
    }
    std::shared_ptr<RuntimeCache> make(bool with_config = true) const {
        return RuntimeCache::create(with_config ? std::optional(config) : std::nullopt, places());
    }
    fs::path location(const std::string& name) const {
        fs::create_directories(dir.path() / "volumes");
        return dir.path() / "volumes" / name;
    }
};

CachePreferences at(const fs::path& location) {
    CachePreferences p;
    p.location = location.string();
    return p;
}

TEST(RuntimeCache, StartsAtTheDefaultRootAndNamesTheFrameRoot) {
    Fixture f;
    auto cache = f.make();
    EXPECT_EQ(cache->active_root(), f.places().default_root);
    EXPECT_TRUE(owned(cache->active_root())) << "the default root is claimed";
    EXPECT_EQ(cache->frame_root(), cache->active_root() / "frames" / kVersion / "frames-v3");
    EXPECT_EQ(cache->location_generation(), 0u);
    EXPECT_EQ(cache->preferences(), CachePreferences{});
}

TEST(RuntimeCache, UpdateRejectsOutOfRangeAndLeavesTheFileAlone) {
    Fixture f;
    auto cache = f.make();
    ASSERT_TRUE(cache->update(CachePreferences{std::nullopt, 2 * kGiB, 5, {}}, false));
    const std::string saved = read_text(f.config);
    const CachePreferences rejected[] = {
        {std::nullopt, 1073741823ull, 30, {}}, {std::nullopt, 536870912001ull, 30, {}},
        {std::nullopt, kDefaultMaxBytes, 0, {}}, {std::nullopt, kDefaultMaxBytes, 366, {}},
        {"relative", kDefaultMaxBytes, 30, {}},
    };
    for (const CachePreferences& p : rejected) {
        auto updated = cache->update(p, false);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().to_string(), kInvalidPreferences);
    }
    EXPECT_EQ(read_text(f.config), saved);
    EXPECT_EQ(cache->preferences().unused_days, 5u);
    EXPECT_EQ(f.make()->preferences().max_bytes, 2 * kGiB) << "a new cache reads the saved file";
}

TEST(RuntimeCache, ForeignLocationIsRefusedAndChangesNothing) {
    Fixture f;
    auto cache = f.make();
    const fs::path foreign = f.location("docs");
    write_file(foreign / "report.txt", "mine");
    auto updated = cache->update(at(foreign), false);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().to_string(), "cache namespace contains unowned files");
    EXPECT_EQ(cache->active_root(), f.places().default_root);
    EXPECT_FALSE(fs::exists(f.config));
    EXPECT_FALSE(fs::exists(foreign / kRootMarkerName));
}

// Each location the user leaves is remembered once, however it was spelled;
// a caller's own list is ignored.
TEST(RuntimeCache, PreviousLocationsGrowOnlyByRealMoves) {
    Fixture f;
    auto cache = f.make();
    const fs::path a = f.location("a"), b = f.location("b");
    const std::string default_root = f.places().default_root.string();
    CachePreferences to_a = at(a);
    to_a.previous_locations = {"/caller/said/so"};
    ASSERT_TRUE(cache->update(to_a, false));
    EXPECT_EQ(cache->preferences().previous_locations, std::vector<std::string>{default_root});
    EXPECT_EQ(cache->active_root(), a);
    for (const fs::path& next : {b, a, b}) ASSERT_TRUE(cache->update(at(next), false));
    EXPECT_EQ(cache->preferences().previous_locations, (std::vector<std::string>{default_root, a.string(), b.string()}));

    ASSERT_TRUE(cache->update(at(a), false));
    const auto before = cache->preferences().previous_locations;
    fs::create_directory_symlink(a.parent_path(), f.dir.path() / "alias");
    ASSERT_TRUE(cache->update(at(a.parent_path() / "." / "a"), false));
    ASSERT_TRUE(cache->update(at(f.dir.path() / "alias" / "a"), false));
    ASSERT_TRUE(cache->update(at(a), false));
    EXPECT_EQ(cache->preferences().previous_locations, before);
}

TEST(RuntimeCache, FallsBackWhileTheLocationIsGoneAndReturns) {
    Fixture f;
    auto cache = f.make();
    const fs::path disk = f.dir.path() / "removable";
    const fs::path location = disk / "cache";
    fs::create_directories(disk);
    ASSERT_TRUE(cache->update(at(location), false));
    ASSERT_EQ(cache->active_root(), location);
    const std::uint64_t generation = cache->location_generation();

    fs::rename(disk, f.dir.path() / "ejected");
    cache->refresh_location();
    EXPECT_EQ(cache->active_root(), f.places().default_root);
    EXPECT_EQ(cache->location_generation(), generation + 1);
    auto snapshot = cache->snapshot_with(0, 0);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->fallback);
    cache->refresh_location();
    EXPECT_EQ(cache->location_generation(), generation + 1) << "no change, no raise";

    fs::rename(f.dir.path() / "ejected", disk);
    cache->refresh_location();
    EXPECT_EQ(cache->active_root(), location);
    EXPECT_FALSE(cache->snapshot_with(0, 0)->fallback);
}

TEST(RuntimeCache, WriteFailedSwitchesOnlyForPathsInsideTheActiveRoot) {
    Fixture f;
    auto cache = f.make();
    const fs::path location = f.location("chosen");
    ASSERT_TRUE(cache->update(at(location), false));
    const std::uint64_t generation = cache->location_generation();
    cache->write_failed(f.dir.path() / "elsewhere" / "file");
    EXPECT_EQ(cache->active_root(), location);
    cache->write_failed(f.dir.path() / "volumes" / "chosenx" / "file");
    EXPECT_EQ(cache->active_root(), location) << "a name prefix is not a folder prefix";
    cache->write_failed(location / "graphics" / "run" / "f_00000.png");
    EXPECT_EQ(cache->active_root(), f.places().default_root);
    EXPECT_EQ(cache->location_generation(), generation + 1);
    cache->refresh_location();
    EXPECT_EQ(cache->active_root(), location);
}

TEST(RuntimeCache, SnapshotMeasuresAndBudgetsFrames) {
    Fixture f;
    auto cache = f.make();
    const fs::path root = cache->active_root();
    const fs::path leaf = make_leaf(root);
    make_frame(leaf, 'a', 3 * kGiB, 3600);
    make_run(root / "graphics", hex_name('b', 32), 12 * kGiB, 10);

    const std::uint64_t sweeps = cache->sweep_generation();
    auto zero_three = cache->snapshot_with(0, 3);
    ASSERT_TRUE(zero_three);
    EXPECT_EQ(cache->sweep_generation(), sweeps);
    EXPECT_EQ(zero_three->cleanup_errors, 3u);
    ASSERT_TRUE(cache->snapshot_with(5, 0));
    EXPECT_EQ(cache->sweep_generation(), sweeps + 1);

    EXPECT_EQ(zero_three->frames_bytes, 3 * kGiB);
    EXPECT_EQ(zero_three->graphics_bytes, 12 * kGiB + kRunMarkerContent.size());
    EXPECT_EQ(zero_three->protected_bytes, zero_three->graphics_bytes) << "the run is 10 s old";
    EXPECT_EQ(zero_three->effective_max_bytes, kDefaultMaxBytes);
    EXPECT_GT(zero_three->available_bytes, 0u);
    EXPECT_EQ(zero_three->active_location, root.string());
    EXPECT_EQ(cache->frame_budget(), 0u) << "graphics above the 10 GiB quota";
    EXPECT_EQ(to_json_text(*zero_three).substr(0, 15), R"({"preferences":)");
}

TEST(RuntimeCache, WithoutAConfigFileUpdateOnlyChangesMemory) {
    Fixture f;
    auto cache = f.make(false);
    ASSERT_TRUE(cache->update(CachePreferences{std::nullopt, 3 * kGiB, 2, {}}, false));
    EXPECT_EQ(cache->preferences().max_bytes, 3 * kGiB);
    EXPECT_FALSE(fs::exists(f.config));
    EXPECT_FALSE(fs::exists(f.config.parent_path()));
}

TEST(RuntimeCache, ForeignDefaultRootIsActiveButNeverMeasuredOrSwept) {
    Fixture f;
    const fs::path default_root = f.places().default_root;
    write_file(default_root / "someone-else.txt", "x");
    const fs::path leaf = make_leaf(default_root);
    const fs::path frame = make_frame(leaf, 'a', 100, 3600 * 24 * 100);
    auto cache = f.make();
    EXPECT_EQ(cache->active_root(), default_root);
    auto cleared = cache->maintain(true);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->frames_bytes, 0u);
    EXPECT_TRUE(fs::exists(frame));
}

TEST(RuntimeCache, ClearPreviousSweepsEveryOtherRoot) {
    Fixture f;
    auto cache = f.make();
    const fs::path old_frame = make_frame(make_leaf(cache->active_root()), 'a', 100, 60);
    const fs::path next = f.location("next");
    auto updated = cache->update(at(next), true);
    ASSERT_TRUE(updated) << updated.error().to_string();
    EXPECT_FALSE(fs::exists(old_frame));
    EXPECT_EQ(updated->removed_bytes, 100u);
    const fs::path new_frame = make_frame(make_leaf(next), 'b', 100, 60);
    ASSERT_TRUE(cache->update(at(next), true));
    EXPECT_TRUE(fs::exists(new_frame)) << "the active root is not cleared";
    auto maintained = cache->maintain(true);
    ASSERT_TRUE(maintained);
    EXPECT_FALSE(fs::exists(new_frame));
    EXPECT_EQ(cache->snapshot_with(0, 0)->removed_bytes, 0u);
}

}  // namespace
}  // namespace tavik::runtime_cache
