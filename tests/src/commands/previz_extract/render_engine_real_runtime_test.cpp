// The extraction renderer with the real offscreen engine (headless
// Chromium) drawing a fixture page that keeps the shot pages' contract: it
// signals readiness through window.__tavikReady and is posed by the seek
// of window.__timelines.main. A still is the page's picture over the
// backdrop, a video the page's length, rate and size; a page whose
// readiness fails gives the engine's reason and leaves no hidden file.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "commands/previz_extract/render.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"
#include "src/commands/previz_extract/engine_pages.hpp"
#include "previz_shot/shot_page.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::previz_extract::engine_cases {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using namespace std::chrono_literals;

// 320 × 180 (the engine reads its frames' ids off a strip wider than a
// tiny page), 2 s at 24 fps: an opaque box whose width the seek sets (160
// px, half the page, from 1 s on, 40 px before), the rest clear. `readiness` is the script that
// makes window.__tavikReady.
std::string fixture_page(const std::string& readiness) {
    return "<!doctype html><html><head><style>html,body{margin:0;background:transparent;overflow:hidden}"
           "#box{position:absolute;left:0;top:0;height:180px;width:40px;background:#c04020}</style></head><body>"
           "<div data-composition-id=\"fixture\" data-width=\"320\" data-height=\"180\" data-duration=\"2\" "
           "data-fps=\"24\"><div id=\"box\"></div></div><script>"
           "window.__timelines = {main: {seek(t) { document.getElementById('box').style.width = "
           "(t >= 1 ? 160 : 40) + 'px'; }}};" +
           readiness + "</script></body></html>";
}

class PrevizRenderOnTheEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        launch_ = fs::temp_directory_path() / ("tavik-previz-render-" + std::to_string(::getpid()));
        auto started = html_engine::initialize({.root_cache_path = launch_});
        ASSERT_TRUE(started) << started.error().to_string();
        frames::install_renderer(pages_);
    }
    static void TearDownTestSuite() {
        frames::install_renderer(nullptr);
        pages_->close_all();
        html_engine::shutdown();
        std::error_code ignored;
        fs::remove_all(launch_, ignored);
    }

    fs::path page(const std::string& name, const std::string& readiness) {
        const fs::path path = scratch_.path() / name;
        std::ofstream(path, std::ios::binary) << fixture_page(readiness);
        return path;
    }
    // Off the main thread, where the engine refuses to block.
    Result<fs::path> render_off_main(const fs::path& document, const fs::path& destination, RenderKind kind) {
        return std::async(std::launch::async, [&] {
                   return render(document, destination, kind, mlt::test::real_runtime());
               }).get();
    }
    std::vector<std::string> hidden_files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(scratch_.path() / "out")) {
            if (entry.path().filename().string().starts_with(".")) out.push_back(entry.path().string());
        }
        return out;
    }
    void SetUp() override { fs::create_directories(scratch_.path() / "out"); }

    test::ScratchDir scratch_{"previz-render-engine"};
    static inline fs::path launch_;
    static inline std::shared_ptr<test::EnginePages> pages_ = std::make_shared<test::EnginePages>();
};

TEST_F(PrevizRenderOnTheEngine, AStillIsTheSeekedPictureOverTheBackdrop) {
    const fs::path document = page("ready.html", "window.__tavikReady = new Promise(r => setTimeout(r, 50));");
    const fs::path still = scratch_.path() / "out" / "1A-frame-x.png";
    auto rendered = render_off_main(document, still, render_kind::Still{1.5});
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    std::ifstream in(still, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = utils::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                          1u << 20);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->width, 320u);
    ASSERT_EQ(picture->height, 180u);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &picture->rgba[(std::size_t(y) * 320 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // The seek to 1.5 s widened the box to half the page; past it, the backdrop.
    EXPECT_EQ(pixel(100, 90), (std::vector<int>{0xC0, 0x40, 0x20, 0xFF}));
    EXPECT_EQ(pixel(240, 90), (std::vector<int>{0x16, 0x14, 0x14, 0xFF}));
    EXPECT_TRUE(hidden_files().empty());
}

TEST_F(PrevizRenderOnTheEngine, AVideoHasThePagesLengthRateAndSize) {
    const fs::path document = page("video.html", "window.__tavikReady = Promise.resolve();");
    const fs::path video = scratch_.path() / "out" / "1A-video-x.mp4";
    auto rendered = render_off_main(document, video, render_kind::Video{});
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    EXPECT_EQ(mlt::test::ffprobe(video, "-select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                                        "-of csv=p=0"),
              "h264,320,180,24/1");
    const double duration = std::stod(mlt::test::ffprobe(video, "-show_entries format=duration -of csv=p=0"));
    EXPECT_NEAR(duration, 2.0, 1.0 / 24 + 0.05);
    EXPECT_TRUE(hidden_files().empty());
}

TEST_F(PrevizRenderOnTheEngine, APageWhoseReadinessFailsGivesTheReasonAndNoFile) {
    const fs::path document = page(
        "refused.html", "window.__tavikReady = Promise.reject(new Error('previz shot: camera \"c9\" is not in the scene'));");
    const fs::path still = scratch_.path() / "out" / "1A-frame-y.png";
    auto rendered = render_off_main(document, still, render_kind::Still{0});
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().code(), "EditRejected");
    EXPECT_NE(rendered.error().to_string().find("camera \"c9\" is not in the scene"), std::string::npos)
        << rendered.error().to_string();
    EXPECT_FALSE(fs::exists(still));
    EXPECT_TRUE(hidden_files().empty());
}

// A shot page of the fixture scene, drawn by the previz page runtime: the
// still is the page's size, opaque, and shows the set rather than only the
// backdrop.
TEST_F(PrevizRenderOnTheEngine, AShotPageOfASceneIsDrawnIntoTheStill) {
    std::ifstream scene_in(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json", std::ios::binary);
    const std::string scene((std::istreambuf_iterator<char>(scene_in)), std::istreambuf_iterator<char>());
    auto text = previz_shot::shot_html(scene, "c1");
    ASSERT_TRUE(text) << text.error().to_string();
    const fs::path document = scratch_.path() / "1A.html";
    std::ofstream(document, std::ios::binary) << *text;
    const fs::path still = scratch_.path() / "out" / "1A-frame-z.png";
    auto rendered = render_off_main(document, still, render_kind::Still{1.0});
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    std::ifstream in(still, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = utils::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                          1u << 24);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 1920u);
    EXPECT_EQ(picture->height, 1080u);
    std::size_t drawn = 0;
    for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
        EXPECT_EQ(picture->rgba[i + 3], 255) << i;
        if (picture->rgba[i + 3] != 255) break;
        if (picture->rgba[i] != 0x16 || picture->rgba[i + 1] != 0x14 || picture->rgba[i + 2] != 0x14) ++drawn;
    }
    EXPECT_GT(drawn, picture->rgba.size() / 4 / 10) << "most of the picture is only the backdrop";
}

}  // namespace
}  // namespace tavik::commands::previz_extract::engine_cases
