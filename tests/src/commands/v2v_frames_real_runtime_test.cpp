// Stills and strips of a video-to-video source on the real runtime: a still
// is stored once under its file version and millisecond, at the source's
// square-pixel size; times outside the source and strip counts are refused.
// An HTML composition's still comes from the engine's renderer, at 45 % of
// its length when asked for its start.

#include "commands/v2v_frames.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/app_render_sessions.hpp"
#include "html_composition/frames.hpp"
#include "utils/png_decode.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/image_header.hpp"

namespace tavik::commands::v2v {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class V2vFrames : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_cache_ = cache;
        ::setenv("XDG_CACHE_HOME", (scratch_.path() / "cache").c_str(), 1);
        source_ = scratch_.path() / "wide.mp4";
        // Stored 960 × 1080 with pixels twice as wide as high.
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source_, "-f lavfi -i testsrc2=size=960x1080:rate=25:duration=2 -vf setsar=2 -pix_fmt yuv420p -c:v libx264"));
        runtime_ = std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime());
        sessions_ = app_render_sessions::start_render_sessions(*runtime_, diagnostics_,
                                                               app_render_sessions::render_workers());
        session_ = std::make_shared<state::ProjectSession>(state::app::testing::make_main_state("V2V"));
    }
    void TearDown() override {
        if (saved_cache_) {
            ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }
    Result<std::string> still(double t, bool with_sessions = true) {
        return runtime::block_on(extract_frame_to_temp(session_, runtime_,
                                                       with_sessions ? sessions_.thumbnails : nullptr,
                                                       source_.string(), t));
    }

    test::ScratchDir scratch_{"v2v-frames"};
    std::optional<std::string> saved_cache_;
    fs::path source_;
    std::shared_ptr<mlt::MltRuntime> runtime_;
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
    std::shared_ptr<state::ProjectSession> session_;
};

TEST_F(V2vFrames, StillsAreNamedByFileVersionAndMillisecond) {
    EXPECT_EQ(still_key(source_, 1.2344), still_key(source_, 1.2336));
    EXPECT_TRUE(still_key(source_, 1.2344).ends_with("_1234"));
    EXPECT_TRUE(still_key(source_, -0.5).ends_with("_0"));
    const std::string before = still_key(source_, 1.0);
    EXPECT_EQ(before.size(), 64u + 5);  // "_1000"
    // Another version of the file names another still.
    fs::last_write_time(source_, fs::last_write_time(source_) + std::chrono::seconds(5));
    EXPECT_NE(still_key(source_, 1.0), before);
}

TEST_F(V2vFrames, AStillIsRenderedOnceAtTheSquarePixelSize) {
    auto first = still(1.0);
    ASSERT_TRUE(first) << first.error().to_string();
    const auto size = utils::png_header_size(read_bytes(*first));
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (utils::ImageHeaderSize{960, 540}));
    // Answered from the stored still: no thumbnail session is needed.
    auto again = still(1.0, false);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, *first);
    // A time at the very end is still a frame of the source.
    EXPECT_TRUE(still(2.0)) << "the duration itself";
    for (const double outside : {-0.5, 30.0}) {
        auto refused = still(outside);
        ASSERT_FALSE(refused) << outside;
        EXPECT_EQ(refused.error().code(), "EditRejected") << outside;
        EXPECT_NE(refused.error().to_string().find("is outside source duration"), std::string::npos);
    }
    for (const auto& entry : fs::directory_iterator(fs::path(*first).parent_path())) {
        EXPECT_NE(entry.path().extension(), ".partial");
    }
}

TEST_F(V2vFrames, StripsAreEmptyForNothingAndRefusedBeyondTheirCount) {
    auto none = runtime::block_on(thumbnail_strip(session_, runtime_, sessions_.thumbnails, source_.string(), 0, 160));
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());
    auto strip = runtime::block_on(thumbnail_strip(session_, runtime_, sessions_.thumbnails, source_.string(), 4, 80));
    ASSERT_TRUE(strip) << strip.error().to_string();
    const auto size = utils::png_header_size(*strip);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 320u);
    auto refused =
        runtime::block_on(thumbnail_strip(session_, runtime_, sessions_.thumbnails, source_.string(), 65, 80));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("exceeds 64"), std::string::npos);
}

// A renderer standing in for the engine: the frame at t is grey 100 × t,
// opaque, so a still tells the time it was drawn at.
std::shared_ptr<const html_composition_frames::RendererHook> grey_by_time(std::vector<double>& asked) {
    return std::make_shared<const html_composition_frames::RendererHook>(
        [&asked](const fs::path&, const std::optional<std::string>&, double t) -> html_composition_frames::FrameResult {
            asked.push_back(t);
            const auto grey = static_cast<std::uint8_t>(std::lround(100 * t));
            html_composition_frames::HtmlFrame frame{{}, 320, 180};
            frame.pixels.resize(std::size_t(320) * 180 * 4);
            for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
                frame.pixels[i] = frame.pixels[i + 1] = frame.pixels[i + 2] = grey;
                frame.pixels[i + 3] = 255;
            }
            return frame;
        });
}

TEST_F(V2vFrames, ACompositionIsDrawnByTheEngineAtFortyFivePercentOfItsLength) {
    const fs::path document = scratch_.path() / "lower-third.html";
    std::ofstream(document) << R"(<!doctype html><html><body><div id="root" data-composition-id="c" )"
                               R"(data-width="320" data-height="180" data-duration="2" data-fps="30"></div></body></html>)";
    std::vector<double> asked;
    html_composition_frames::set_renderer(grey_by_time(asked));
    auto at_start = runtime::block_on(
        extract_frame_to_temp(session_, runtime_, sessions_.thumbnails, document.string(), 0.0));
    auto later = runtime::block_on(
        extract_frame_to_temp(session_, runtime_, sessions_.thumbnails, document.string(), 1.5));
    html_composition_frames::set_renderer(nullptr);
    ASSERT_TRUE(at_start) << at_start.error().to_string();
    ASSERT_TRUE(later) << later.error().to_string();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_DOUBLE_EQ(asked[0], 0.9);
    EXPECT_DOUBLE_EQ(asked[1], 1.5);
    for (const auto& [path, grey] : {std::pair{*at_start, 90}, std::pair{*later, 150}}) {
        auto picture = utils::decode_png_rgba(read_bytes(path), 1u << 22);
        ASSERT_TRUE(picture) << path;
        EXPECT_EQ(picture->width, 320u);
        EXPECT_EQ(picture->height, 180u);
        EXPECT_NEAR(picture->rgba[(90 * 320 + 160) * 4], grey, 1) << path;
    }
    // Past its length a composition has no frame, as any source.
    auto past = runtime::block_on(extract_frame_to_temp(session_, runtime_, sessions_.thumbnails, document.string(), 3.0));
    ASSERT_FALSE(past);
    EXPECT_NE(past.error().to_string().find("is outside source duration"), std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::v2v
