// A graphic that other layers cover cannot be drawn above the picture: the
// preview's render graph draws it through its host-frames producer, which
// paints through the HTML engine started with the application. Started
// here as the application starts it, against a real Chromium, and drawn
// by a real MLT graph.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/html_engine_host.hpp"
#include "mlt_engine/compiler/compile_sequence.hpp"
#include "src/mlt_engine/compiler/compile_fixtures.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

struct Means {
    double b = 0, g = 0, r = 0;
};

Means centre_means(const mlt::timeline::BgraFrame& frame) {
    const auto bytes = frame.bytes.bytes();
    Means m;
    std::size_t n = 0;
    for (std::uint32_t y = frame.height / 4; y < frame.height * 3 / 4; ++y) {
        for (std::uint32_t x = frame.width / 4; x < frame.width * 3 / 4; ++x) {
            const auto* p = bytes.data() + (std::size_t{y} * frame.width + x) * 4;
            m.b += p[0];
            m.g += p[1];
            m.r += p[2];
            ++n;
        }
    }
    m.b /= double(n);
    m.g /= double(n);
    m.r /= double(n);
    return m;
}

// The engine writes its pages into the user's cache folder: here into the
// test's own, and the one before comes back afterwards.
struct OwnCache {
    explicit OwnCache(const fs::path& folder) {
        fs::create_directories(folder);
        if (const char* value = std::getenv("XDG_CACHE_HOME")) before = value;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~OwnCache() {
        if (before) {
            ::setenv("XDG_CACHE_HOME", before->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }
    std::optional<std::string> before;
};

TEST(HtmlGraphicsPreview, ACoveredGraphicIsDrawnByTheEngineStartedWithTheApplication) {
    test::ScratchDir dir("covered-graphic");
    const OwnCache cache(dir.path() / "cache");
    test::FakeShell& shell = test::FakeShell::make();
    html_engine_host::install(shell, {.data_base = [&] { return Result<fs::path>(dir.path()); }});
    // A running engine at exit aborts: it stops however the test ends.
    struct Stop {
        test::FakeShell& shell;
        ~Stop() { html_engine_host::shutdown(shell); }
    } stop{shell};
    ASSERT_TRUE(html_engine::is_initialized());

    const fs::path document = dir.path() / "Graphics" / "card.html";
    fs::create_directories(document.parent_path());
    std::ofstream(document) << R"(<!doctype html><html><body style="margin:0"><div data-composition-id="c" )"
                               R"(data-width="1920" data-height="1080" data-duration="2" data-fps="30" )"
                               R"(style="width:1920px;height:1080px;background:#ff0000"></div></body></html>)";
    types::MediaItem graphic;
    graphic.id = fx::id(7);
    graphic.file_path = document.string();
    graphic.file_name = "Card";
    graphic.media_info.codec_video = "html-composition";
    graphic.media_info.duration = 2;
    graphic.media_info.width = 1920;
    graphic.media_info.height = 1080;
    const std::vector<types::MediaItem> media{graphic};

    types::Sequence sequence = fx::sequence();
    auto below = fx::track(types::TrackType::Video, 100);
    types::clip::Clip clip;
    clip.id = fx::id(1);
    clip.media_ref = graphic.id;
    clip.timeline_out = {2, 1};
    clip.source_out = {2, 1};
    clip.speed = types::Static<double>{1.0};
    clip.opacity = types::Static<double>{1.0};
    clip.audio_volume = types::Static<double>{1.0};
    below.clips.push_back(clip);
    sequence.tracks.push_back(below);
    // A half-transparent blue matte above: the graphic is covered, so the
    // graph draws it rather than the overlay.
    auto above = fx::track(types::TrackType::Video, 101);
    auto matte = fx::matte(9, {0, 1}, {2, 1}, "#0000ff");
    matte.opacity = types::Static<double>{0.5};
    above.clips.push_back(matte);
    sequence.tracks.push_back(above);

    auto graph = compile_sequence(mlt::test::real_runtime(), sequence, media, {});
    ASSERT_TRUE(graph) << graph.error().message();
    // The first frames may come before the page has painted; the graphic
    // is static, so any later frame shows it. Renders block on the engine:
    // never from the main thread.
    Means seen;
    std::thread([&] {
        for (std::uint32_t frame = 0; frame < 40; ++frame) {
            auto drawn = graph->render_bgra_frame(frame);
            ASSERT_TRUE(drawn) << drawn.error().message();
            seen = centre_means(*drawn);
            if (seen.r > 60) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).join();
    // Red under half blue: both halves show.
    EXPECT_NEAR(seen.r, 128, 24);
    EXPECT_NEAR(seen.b, 128, 24);
    EXPECT_LT(seen.g, 24);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
