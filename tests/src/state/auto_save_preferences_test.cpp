#include "state/auto_save_preferences.hpp"

#include <fstream>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "state/auto_save.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::state {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kCorrupt = "autosave preferences are corrupt; using defaults";
constexpr std::string_view kOutOfRange = "autosave interval is out of range; using default";

struct LoadCase {
    const char* name;
    const char* text;
    AutoSavePreferences expected;
    std::string_view warning;  // empty: nothing logged
};

class AutoSavePreferencesFile : public ::testing::Test {
protected:
    void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::ScratchDir scratch_{"autosave-prefs"};
    fs::path path_ = scratch_.path() / "autosave.json";
};

TEST_F(AutoSavePreferencesFile, FilesReadAsTheirValuesOrTheDefaults) {
    const LoadCase cases[] = {
        {"only enabled", R"({"enabled": false})", {false, 300}, ""},
        {"no enabled", R"({"interval_secs": 120})", {true, 300}, kCorrupt},
        {"too short", R"({"enabled": false, "interval_secs": 30})", {false, 300}, kOutOfRange},
        {"too long", R"({"enabled": true, "interval_secs": 3601})", {true, 300}, kOutOfRange},
        {"both ends", R"({"enabled": true, "interval_secs": 3600})", {true, 3600}, ""},
        {"further key", R"({"enabled": true, "interval_secs": 600, "theme": "dark"})", {true, 600}, ""},
        {"duplicate key", R"({"enabled": false, "enabled": false})", {true, 300}, kCorrupt},
        {"negative", R"({"enabled": false, "interval_secs": -5})", {true, 300}, kCorrupt},
        {"wrong type", R"({"enabled": "yes"})", {true, 300}, kCorrupt},
        {"not json", "{enabled", {true, 300}, kCorrupt},
    };
    for (const LoadCase& c : cases) {
        write(c.text);
        log::Capture logs;
        auto loaded = load_from_path(path_);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(*loaded, c.expected) << c.name;
        const std::size_t corrupt = logs.with_message(kCorrupt).size();
        const std::size_t range = logs.with_message(kOutOfRange).size();
        EXPECT_EQ(corrupt, c.warning == kCorrupt ? 1u : 0u) << c.name;
        EXPECT_EQ(range, c.warning == kOutOfRange ? 1u : 0u) << c.name;
        if (c.warning == kOutOfRange) {
            EXPECT_FALSE(logs.with_message(kOutOfRange)[0].field("interval_secs").empty()) << c.name;
        }
        // Reading never repairs the file.
        EXPECT_EQ(read(), c.text) << c.name;
    }
}

TEST_F(AutoSavePreferencesFile, AMissingFileGivesTheDefaultsAndCreatesNothing) {
    AutoSaveState state;
    state.enabled = false;
    ASSERT_TRUE(hydrate_from_path(state, path_));
    EXPECT_TRUE(state.enabled.load());
    EXPECT_EQ(*state.interval_secs.try_lock(), 300u);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AutoSavePreferencesFile, AnUnreadableFileIsAnIoErrorAndStoresNothing) {
    fs::create_directory(path_);  // exists, but reading it fails
    AutoSaveState state;
    state.enabled = false;
    auto hydrated = hydrate_from_path(state, path_);
    ASSERT_FALSE(hydrated);
    EXPECT_TRUE(hydrated.error().to_string().find("read " + path_.string() + ": ") != std::string::npos)
        << hydrated.error().to_string();
    EXPECT_FALSE(state.enabled.load());
}

TEST_F(AutoSavePreferencesFile, AHeldIntervalMutexFailsHydrationWithoutStoring) {
    write(R"({"enabled": false, "interval_secs": 900})");
    AutoSaveState state;
    auto held = state.interval_secs.try_lock();
    ASSERT_TRUE(held);
    auto hydrated = hydrate_from_path(state, path_);
    ASSERT_FALSE(hydrated);
    EXPECT_TRUE(hydrated.error().to_string().find("hydrate autosave interval: ") != std::string::npos);
    EXPECT_TRUE(state.enabled.load());
    EXPECT_EQ(*held, 300u);
}

TEST_F(AutoSavePreferencesFile, TheWrittenFileIsPrettyJsonInKeyOrderWithoutANewline) {
    ASSERT_TRUE(runtime::block_on(persist_to_path(path_, {false, 900})));
    EXPECT_EQ(read(), "{\n  \"enabled\": false,\n  \"interval_secs\": 900\n}");
    // jq reads it back as the same values.
    const std::string cmd = "jq -c . " + path_.string();
    FILE* out = ::popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    ::pclose(out);
    EXPECT_STREQ(line, "{\"enabled\":false,\"interval_secs\":900}\n");
    auto loaded = load_from_path(path_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (AutoSavePreferences{false, 900}));
}

TEST(AutoSavePreferencesPath, LiesInTheConfigurationFolder) {
    test::ScratchDir scratch{"autosave-prefs-path"};
    test::ScopedEnv config{"XDG_CONFIG_HOME", scratch.path().string()};
    auto path = preferences_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "autosave.json");
    EXPECT_EQ(path->parent_path().parent_path(), scratch.path());
}

}  // namespace
}  // namespace tavik::state
