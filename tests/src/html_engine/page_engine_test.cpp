// A page over a real composition of the headless browser, asked for frames
// along playback.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "html_engine/host.hpp"
#include "html_engine/page.hpp"
#include "preview/program_overlay.hpp"
#include "support/html_fixture_pages.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::html_engine_host {
namespace {

namespace fs = std::filesystem;

class PagesOnTheEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("tavik-engine-pages-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        std::ofstream(root_ / "moving.html") << test::kMovingBoxPage;
        auto started = html_engine::initialize({.root_cache_path = root_ / "launch"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    static void TearDownTestSuite() {
        html_engine::shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static fs::path root_;
};
fs::path PagesOnTheEngine::root_;

bool red_at(const preview::OverlayFrame& frame, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t(y) * frame.width + x) * 4;
    return frame.pixels[at] == 0 && frame.pixels[at + 1] == 0 && frame.pixels[at + 2] == 255 &&
           frame.pixels[at + 3] == 255;
}

TEST_F(PagesOnTheEngine, AnswersFramesAlongPlayback) {
    std::async(std::launch::async, [] {
        auto composition = html_engine::Composition::open(html_engine::file_url(root_ / "moving.html"), 320, 180);
        ASSERT_TRUE(composition) << composition.error().to_string();
        auto page = Page::make(adapt(std::move(*composition)), 320, 180,
                               PageOptions{.ahead = {}, .oneshot = false});
        constexpr double kStep = 1.0 / 30;
        ASSERT_TRUE(prepare_start(*page, {.start = 0, .step = kStep,
                                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10)}));
        int answered = 0;
        for (int i = 0; i < 30; ++i) {
            const double t = i * kStep;
            FramePtr frame;
            // The first frames may still be under way: a late frame is asked again.
            for (int attempt = 0; attempt < 8 && !frame; ++attempt) frame = html_engine_host::frame(*page, nullptr, t);
            if (!frame) continue;
            ++answered;
            ASSERT_EQ(frame->width, 320u);
            ASSERT_EQ(frame->height, 180u);
            EXPECT_NEAR(frame->time, t, 1e-6);
            const auto left = static_cast<std::uint32_t>(100 * t);
            EXPECT_TRUE(red_at(*frame, left + 5, 5)) << "t=" << t;
            EXPECT_FALSE(red_at(*frame, left + 15, 5)) << "t=" << t;
        }
        EXPECT_EQ(answered, 30);
        std::lock_guard lock(page->state_mutex);
        ASSERT_TRUE(page->state.ahead.plan);
        EXPECT_NEAR(page->state.ahead.plan->step, kStep, 1e-9);
        EXPECT_EQ(page->state.ahead.frame_bytes, 320u * 180 * 4);
    }).get();
}

// A twin opens the page's document again at the page's current scale and
// draws for a time what the page draws.
TEST_F(PagesOnTheEngine, ATwinDrawsThePagesFrames) {
    std::async(std::launch::async, [] {
        const std::string url = html_engine::file_url(root_ / "moving.html");
        auto composition = html_engine::Composition::open(url, 320, 180);
        ASSERT_TRUE(composition) << composition.error().to_string();
        auto own = adapt(std::move(*composition), [url](double scale) {
            return html_engine::Composition::open_scaled(url, 320, 180, {}, scale);
        });
        own->set_scale(1.5);
        auto twin = own->open_twin();
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->scale(), 1.5);
        for (const double t : {0.0, 0.4, 1.1, 0.2}) {
            auto mine = own->frame_at_with("", t, std::chrono::seconds(2));
            auto theirs = twin->frame_at_with("", t, std::chrono::seconds(2));
            ASSERT_TRUE(mine && theirs) << t;
            EXPECT_EQ(theirs->width, 480u) << t;
            EXPECT_EQ(theirs->height, mine->height) << t;
            EXPECT_TRUE(theirs->pixels == mine->pixels) << t;
        }
        // Without a way to open the document again, there is no twin.
        auto alone = html_engine::Composition::open(url, 320, 180);
        ASSERT_TRUE(alone) << alone.error().to_string();
        EXPECT_EQ(adapt(std::move(*alone))->open_twin(), nullptr);
    }).get();
}

}  // namespace
}  // namespace tavik::html_engine_host
