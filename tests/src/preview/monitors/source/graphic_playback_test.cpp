// HTML graphics in the Source monitor: the wall-clock graphic clocks (start
// positions, the end, stops), the scrub renderer's attempts under a
// cancellation token, and the set of graphics already shown.

#include "preview/monitors/source/graphic_playback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "preview/monitors/source/mlt_path.hpp"
#include "support/fake_html_engine.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::metal_preview::source {
namespace {

using namespace std::chrono_literals;

std::string write_graphic(const std::filesystem::path& folder, const std::string& name, double duration) {
    const auto path = folder / name;
    std::ofstream(path) << "<html><body><div data-composition-id=\"c\" data-width=\"32\" data-height=\"16\" "
                           "data-fps=\"25\" data-duration=\""
                        << duration << "\"></div></body></html>";
    return path.string();
}

TEST(GraphicClockStart, StartsInsideTheGraphicElseAtZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double seconds, duration, start;
    };
    for (const Case& c : {Case{1.5, 4, 1.5}, Case{-2, 4, 0}, Case{4, 4, 0}, Case{9, 4, 0}, Case{nan, 4, 0},
                          Case{0, 4, 0}}) {
        EXPECT_DOUBLE_EQ(graphic_playback::start_position(c.seconds, c.duration), c.start) << c.seconds;
    }
}

TEST(GraphicClocks, PlayByWallClockUpToTheDurationAndStopOnce) {
    test::ScratchDir dir("graphic-clocks");
    test::FakeHtmlEngine engine({.width = 32, .height = 16});
    const std::string path = write_graphic(dir.path(), "short.html", 0.2);

    EXPECT_FALSE(graphic_playback::pull(path)) << "no clock yet: the caller asks the render session";
    EXPECT_FALSE(graphic_playback::start(dir.path() / "missing.html", 0));
    EXPECT_FALSE(graphic_playback::start(dir.path() / "clip.mov", 0));

    ASSERT_EQ(graphic_playback::start(path, 0.05), 0.05);
    // Another spelling of the same path finds the same clock.
    const std::string spelled = (dir.path() / "." / "short.html").string();
    EXPECT_TRUE(graphic_playback::is_playing(dir.path().string() + "//short.html"));

    auto early = graphic_playback::pull(spelled);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->sample.ended);
    EXPECT_GE(early->sample.position, 0.05);
    EXPECT_FALSE(early->sample.sampled_at) << "a graphic has no clock anchor";
    EXPECT_FALSE(early->sample.levels);
    ASSERT_TRUE(early->frame);
    EXPECT_EQ(early->frame->width, 32u);
    EXPECT_EQ(early->frame->stride, 32u * 4);
    EXPECT_EQ(early->frame->bytes.size(), 32u * 16 * 4);
    EXPECT_EQ(early->frame->frame, static_cast<std::uint32_t>(std::floor(25 * early->sample.position)));

    std::this_thread::sleep_for(250ms);
    auto late = graphic_playback::pull(path);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->sample.ended);
    EXPECT_DOUBLE_EQ(late->sample.position, 0.2);
    EXPECT_TRUE(late->frame) << "the last frame is still drawn";

    const auto stopped = graphic_playback::stop(spelled);
    ASSERT_TRUE(stopped);
    EXPECT_DOUBLE_EQ(*stopped, 0.2);
    EXPECT_FALSE(graphic_playback::stop(path));
    EXPECT_FALSE(graphic_playback::is_playing(path));

    // Starting at or past the end starts at 0.
    EXPECT_EQ(graphic_playback::start(path, 0.2), 0.0);
    EXPECT_TRUE(graphic_playback::stop(path));
}

TEST(GraphicScrub, MakesNoAttemptOnceCancelledAndFallsBackToAPlainRender) {
    test::ScratchDir dir("graphic-scrub");
    test::FakeHtmlEngine engine({.width = 8, .height = 4});
    const std::string path = write_graphic(dir.path(), "card.html", 2);
    auto cancel = std::make_shared<std::atomic<bool>>(false);

    auto frame = render_graphic_scrub(path, cancel, 0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 8u);
    ASSERT_EQ(frame->bgra.size(), 8u * 4 * 4);
    for (std::size_t i = 3; i < frame->bgra.size(); i += 4) EXPECT_EQ(frame->bgra[i], 255) << "over the checkerboard";
    EXPECT_EQ(engine.renderer().renders(), 1u);

    // The first attempt fails and the token is raised meanwhile: no second.
    engine.renderer().fail_at(1.0, "page crashed");
    engine.renderer().on_render([&](double) { cancel->store(true); });
    EXPECT_FALSE(render_graphic_scrub(path, cancel, 1.0));
    EXPECT_EQ(engine.renderer().renders(), 2u);
    EXPECT_FALSE(render_graphic_scrub(path, cancel, 0.5));
    EXPECT_EQ(engine.renderer().renders(), 2u) << "a raised token renders nothing";

    // Without a cancellation, two placed attempts and one plain render.
    engine.renderer().on_render([](double) {});
    cancel->store(false);
    EXPECT_FALSE(render_graphic_scrub(path, cancel, 1.0));
    EXPECT_EQ(engine.renderer().renders(), 5u);
}

TEST(GraphicsShown, GrowByPathComponents) {
    EXPECT_FALSE(graphic_shown("/graphics/shown-test/a.html"));
    mark_graphic_shown("/graphics//shown-test/a.html/");
    EXPECT_TRUE(graphic_shown("/graphics/shown-test/a.html"));
    EXPECT_FALSE(graphic_shown("/graphics/shown-test/b.html"));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::source
