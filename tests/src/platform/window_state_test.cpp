#include "platform/window_state.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::platform::window_state {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

WindowStateEntry frame(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y) {
    WindowStateEntry entry;
    entry.width = width;
    entry.height = height;
    entry.x = x;
    entry.y = y;
    entry.prev_x = x;
    entry.prev_y = y;
    entry.visible = true;
    return entry;
}

TEST(WindowState, SavesEveryTrackedWindowInTheSharedFormatAndReadsItBack) {
    test::ScratchDir scratch{"window-state"};
    const fs::path file = scratch.path() / kWindowStateFile;
    WindowStates states{{"main", frame(2560, 1600, 10, -20)},
                        {"editor-1", frame(1920, 1280, 3000, 40)},
                        {"dev-qa", frame(800, 600, 0, 0)},
                        {"web-search-tiktok", frame(400, 800, 5, 5)}};
    states["main"].maximized = true;
    states["main"].prev_x = 7;
    ASSERT_TRUE(save(file, states));

    const std::string text = slurp(file);
    EXPECT_FALSE(text.ends_with('\n'));
    const auto written = nlohmann::json::parse(text);
    // Only tracked windows, each with every key the clamp and the service read.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written["main"], nlohmann::json::parse(R"({"width":2560,"height":1600,"x":10,"y":-20,"prev_x":7,
        "prev_y":-20,"maximized":true,"visible":true,"decorated":true,"fullscreen":false})"));

    const WindowStates read = load(file);
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at("main"), states["main"]);
    EXPECT_EQ(read.at("editor-1"), states["editor-1"]);
}

TEST(WindowState, AMissingOrBadFileHoldsNoWindowsAndNeverStopsOne) {
    test::ScratchDir scratch{"window-state-bad"};
    const fs::path file = scratch.path() / kWindowStateFile;
    EXPECT_TRUE(load(file).empty());

    const std::pair<const char*, const char*> cases[] = {
        {"not JSON", "{nope"},
        {"not an object", "[1,2]"},
        {"a field of the wrong type", R"({"main":{"width":"wide"}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::ofstream(file, std::ios::trunc) << text;
        log::Capture capture;
        EXPECT_TRUE(load(file).empty());
        EXPECT_EQ(capture.with_message("window state file ignored").size(), 1u);
    }

    // Entries written by hand may lack keys: those keep their defaults.
    std::ofstream(file, std::ios::trunc) << R"({"main":{"width":1280,"height":800},"dev-qa":{"width":5,"height":5}})";
    const WindowStates read = load(file);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at("main").width, 1280u);
    EXPECT_TRUE(read.at("main").decorated);
    EXPECT_FALSE(read.at("main").maximized);
}

TEST(WindowState, WhatIsRestored) {
    WindowStates states{{"main", frame(1280, 800, 1, 2)},
                        {"project-manager", frame(0, 800, 1, 2)},
                        {"dev-qa", frame(1280, 800, 1, 2)}};
    EXPECT_EQ(entry_to_restore(states, "main"), states["main"]);
    EXPECT_EQ(entry_to_restore(states, "project-manager"), std::nullopt);  // no size to come back to
    EXPECT_EQ(entry_to_restore(states, "dev-qa"), std::nullopt);
    EXPECT_EQ(entry_to_restore(states, "editor-9"), std::nullopt);
    EXPECT_FALSE(tracks_window("dev-qa"));
    EXPECT_FALSE(tracks_window("web-search-tiktok"));
    EXPECT_TRUE(tracks_window("editor-dev-qa"));
}

TEST(WindowState, TheFileLivesInTheConfigurationFolder) {
    auto file = state_file();
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->filename(), ".window-state.json");
    EXPECT_EQ(file->parent_path().filename(), "tavik");
}

}  // namespace
}  // namespace tavik::platform::window_state
