#include "runtime_cache/preferences.hpp"

#include <sys/stat.h>

#include <iterator>

#include <gtest/gtest.h>

#include "src/runtime_cache/cache_tree.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::runtime_cache {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::write_file;

TEST(RuntimeCachePreferences, FileTextsAndWhatTheyGive) {
    test::ScratchDir dir("rc-prefs");
    const CachePreferences defaults;
    CachePreferences two_gib;
    two_gib.max_bytes = 2147483648ull;
    CachePreferences full{"/srv/cache", 5368709120ull, 7, {"/old/a", "/old/b"}};
    struct Case {
        const char* text;
        CachePreferences expected;
        LoadOutcome outcome;
    };
    const Case cases[] = {
        {R"({"maxBytes":2147483648})", two_gib, LoadOutcome::loaded},
        {R"({"location":null,"maxBytes":2147483648,"color":"red"})", two_gib, LoadOutcome::loaded},
        {R"({"location":"/srv/cache","maxBytes":5368709120,"unusedDays":7,"previousLocations":["/old/a","/old/b"]})",
         full, LoadOutcome::loaded},
        {"{}", defaults, LoadOutcome::loaded},
        {R"({"maxBytes":0})", defaults, LoadOutcome::unusable},
        {R"({"maxBytes":2147483648,"unusedDays":0})", defaults, LoadOutcome::unusable},
        {R"({"location":"relative/dir"})", defaults, LoadOutcome::unusable},
        {R"({"maxBytes":2147483648,"maxBytes":2147483648})", defaults, LoadOutcome::unusable},
        {R"({"maxBytes":"lots"})", defaults, LoadOutcome::unusable},
        {"not json", defaults, LoadOutcome::unusable},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.path() / "runtime-cache.json";
        write_file(file, c.text);
        const Loaded loaded = load(file);
        EXPECT_EQ(loaded.preferences, c.expected) << c.text;
        EXPECT_EQ(loaded.outcome, c.outcome) << c.text;
    }
    EXPECT_EQ(load(dir.path() / "absent.json").outcome, LoadOutcome::missing);
}

TEST(RuntimeCachePreferences, LimitsAreInclusive) {
    struct Case {
        std::uint64_t max_bytes;
        std::uint32_t days;
        std::optional<std::string> location;
        bool valid;
    };
    const Case cases[] = {
        {1073741824ull, 30, std::nullopt, true},     {536870912000ull, 30, std::nullopt, true},
        {1073741823ull, 30, std::nullopt, false},    {536870912001ull, 30, std::nullopt, false},
        {kDefaultMaxBytes, 1, std::nullopt, true},   {kDefaultMaxBytes, 365, std::nullopt, true},
        {kDefaultMaxBytes, 0, std::nullopt, false},  {kDefaultMaxBytes, 366, std::nullopt, false},
        {kDefaultMaxBytes, 30, "/abs/dir", true},    {kDefaultMaxBytes, 30, "rel/dir", false},
    };
    for (const Case& c : cases) {
        const auto valid = validate(CachePreferences{c.location, c.max_bytes, c.days, {}});
        EXPECT_EQ(valid.has_value(), c.valid) << c.max_bytes << " " << c.days;
        if (!valid) {
            EXPECT_EQ(valid.error().to_string(), kInvalidPreferences);
            EXPECT_EQ(valid.error().to_string().size(), 60u);
        }
    }
}

TEST(RuntimeCachePreferences, WrittenWithEveryKeyInOrder) {
    EXPECT_EQ(to_json_text(CachePreferences{}),
              R"({"location":null,"maxBytes":10737418240,"unusedDays":30,"previousLocations":[]})");
    EXPECT_EQ(to_json_text(CachePreferences{"/c", 1073741824ull, 1, {"/p"}}),
              R"({"location":"/c","maxBytes":1073741824,"unusedDays":1,"previousLocations":["/p"]})");
}

TEST(RuntimeCachePreferences, SaveIsPrivateAndLeavesNoTemporary) {
    test::ScratchDir dir("rc-save");
    const fs::path file = dir.path() / "config" / "runtime-cache.json";
    const CachePreferences wanted{"/srv/c", 2147483648ull, 9, {}};
    ASSERT_TRUE(save(file, wanted));
    EXPECT_EQ(load(file).preferences, wanted);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(save("runtime-cache.json", wanted).error().to_string(), "cache config has no parent");
}

// A file the user edited into something we cannot apply is kept beside the
// new one, not overwritten unseen; a valid one is simply replaced.
TEST(RuntimeCachePreferences, UnusableFileIsKeptBeforeTheNextSave) {
    test::ScratchDir dir("rc-keep");
    const fs::path file = dir.path() / "runtime-cache.json";
    const fs::path kept = dir.path() / "runtime-cache.json.invalid";
    write_file(file, R"({"maxBytes": 12, "note": "my edit"})");
    ASSERT_TRUE(save(file, CachePreferences{}));
    EXPECT_EQ(read_text(kept), R"({"maxBytes": 12, "note": "my edit"})");
    EXPECT_EQ(load(file).outcome, LoadOutcome::loaded);
    fs::remove(kept);
    ASSERT_TRUE(save(file, CachePreferences{std::nullopt, kMinMaxBytes, 3, {}}));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(load(file).preferences.unused_days, 3u);
}

}  // namespace
}  // namespace tavik::runtime_cache
