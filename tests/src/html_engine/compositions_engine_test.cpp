// The overlay host over the real headless browser: a graphic file opened
// through the sandbox and drawn at the times asked for.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "html_engine/compositions.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::html_engine_host {
namespace {

// A 10 × 10 red box moving from x = 0 to x = 100 in one second.
const char* const kMovingBox = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
#box { position: absolute; left: 0; top: 0; width: 10px; height: 10px; background: #f00;
       animation: move 1s linear infinite; }
@keyframes move { from { transform: translateX(0px); } to { transform: translateX(100px); } }
</style></head><body><div data-composition-id="box" data-width="320" data-height="180" data-duration="2">
<div id="box"></div></div></body></html>)";

class EngineHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("tavik-engine-hosts-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "graphic");
        std::ofstream(root_ / "graphic" / "box.html") << kMovingBox;
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_cache_ = cache;
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        auto started = html_engine::initialize({.root_cache_path = root_ / "launch"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    static void TearDownTestSuite() {
        html_engine::shutdown();
        if (saved_cache_) ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static fs::path root_;
    static std::optional<std::string> saved_cache_;
};
fs::path EngineHosts::root_;
std::optional<std::string> EngineHosts::saved_cache_;

bool red_at(const preview::OverlayFrame& frame, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t(y) * frame.width + x) * 4;
    return frame.pixels[at] == 0 && frame.pixels[at + 1] == 0 && frame.pixels[at + 2] == 255 &&
           frame.pixels[at + 3] == 255;
}

TEST_F(EngineHosts, TheOverlayHostDrawsAGraphicAtTheTimesAsked) {
    std::async(std::launch::async, [] {
        HostOptions options;
        options.page = PageOptions{.ahead = {}, .oneshot = false};
        options.raster = RasterSettings{};
        auto renderer = HtmlCompositions::make(nullptr, std::chrono::seconds(2), options);
        auto overlay = HtmlCompositions::make(renderer, std::chrono::milliseconds(250), options);
        const std::string path = (root_ / "graphic" / "box.html").string();
        for (const double t : {0.0, 0.5}) {
            SCOPED_TRACE(t);
            std::shared_ptr<const preview::OverlayFrame> frame;
            // The first frame may still be under way when the wait ends.
            for (int attempt = 0; attempt < 20 && !frame; ++attempt) frame = overlay->frame_at(path, std::nullopt, t);
            ASSERT_NE(frame, nullptr);
            ASSERT_EQ(frame->width, 320u);
            ASSERT_EQ(frame->height, 180u);
            EXPECT_EQ(frame->time, t);
            const auto left = static_cast<std::uint32_t>(100 * t);
            EXPECT_TRUE(red_at(*frame, left + 5, 5));
            EXPECT_FALSE(red_at(*frame, left + 15, 5));
            EXPECT_FALSE(red_at(*frame, 5, 100));
        }
        // One page served both times; the renderer host opened none.
        std::lock_guard lock(overlay->pages.mutex);
        EXPECT_EQ(overlay->pages.table.size(), 1u);
        std::lock_guard parent_lock(renderer->pages.mutex);
        EXPECT_EQ(renderer->pages.table.size(), 0u);
    }).get();
}

}  // namespace
}  // namespace tavik::html_engine_host
