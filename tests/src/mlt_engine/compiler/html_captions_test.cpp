#include "mlt_engine/compiler/html_captions.hpp"

#include <map>

#include <gtest/gtest.h>

#include "html_engine/caption_page.hpp"
#include "mlt_engine/compiler/html_graphics_watch.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "src/mlt_engine/compiler/support/rgba_asset_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler::html_captions {
namespace {

namespace tl = mlt::timeline;
namespace frames = html_composition_frames;
using html_engine::captions::CaptionFrameRequest;

constexpr std::uint32_t kW = 64;
constexpr std::uint32_t kH = 36;

// Shows caption "A" on frames 0-49 and 60-99, painted as a premultiplied
// half-white box of columns 10..14 and rows 20..22; paints fail as told.
class FakeCaptionPage final : public html_engine::captions::CaptionPage {
public:
    std::map<std::uint32_t, std::string> shown;
    int paints = 0;
    int timeouts_first = 0;  // paint time-outs before a success
    bool transparent = false;
    bool running = true;

    FakeCaptionPage() {
        for (std::uint32_t k = 0; k < 100; ++k) {
            if (k < 50 || k >= 60) shown[k] = "A";
        }
    }
    std::optional<CaptionFrameRequest> frame_request(const types::Sequence&, std::uint32_t, std::uint32_t,
                                                     std::uint32_t frame, std::uint32_t width,
                                                     std::uint32_t height) override {
        const auto it = shown.find(frame);
        if (it == shown.end()) return std::nullopt;
        return CaptionFrameRequest{"{\"caption\":\"" + it->second + "\"}", width, height};
    }
    frames::FrameResult paint(const CaptionFrameRequest& request) override {
        ++paints;
        if (!running) return std::unexpected(frames::FrameRenderError::not_running());
        if (timeouts_first > 0) {
            --timeouts_first;
            return std::unexpected(frames::FrameRenderError::timed_out(250));
        }
        frames::HtmlFrame frame{std::vector<std::uint8_t>(std::size_t{request.width} * request.height * 4, 0),
                                request.width, request.height};
        if (transparent) return frame;
        for (std::uint32_t y = 20; y < 23; ++y) {
            for (std::uint32_t x = 10; x < 15; ++x) {
                std::uint8_t* p = frame.pixels.data() + (std::size_t{y} * request.width + x) * 4;
                p[0] = p[1] = p[2] = 128;
                p[3] = 128;
            }
        }
        return frame;
    }
};

class HtmlCaptionTrackTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"html-captions"};
    test::ScopedEnv env_{"TAVIK_MLT_TEXT_CACHE_DIR", (scratch_.path() / "assets").string()};
    std::shared_ptr<FakeCaptionPage> page = std::make_shared<FakeCaptionPage>();
    types::Sequence sequence;
    MltCompileOptions options;
    RenderContext render;

    HtmlCaptionTrackTest() {
        html_engine::captions::install(page);
        options.captions = true;
        render.frame_rate_num = 25;
        render.frame_rate_den = 1;
        render.duration_frames = 120;
        render.sequence_width = render.profile_width = kW;
        render.sequence_height = render.profile_height = kH;
        render.non_interactive = true;
    }
    ~HtmlCaptionTrackTest() override { html_engine::captions::install(nullptr); }
};

TEST_F(HtmlCaptionTrackTest, RunsOfOneCaptionShareOneCroppedAsset) {
    auto track = baked_track(sequence, false, options, render);
    ASSERT_TRUE(track) << track.error().message();
    ASSERT_TRUE(track->has_value());
    EXPECT_EQ((*track)->kind, tl::TrackKind::VideoOnly);
    ASSERT_EQ((*track)->clips.size(), 2u);
    EXPECT_EQ(page->paints, 2);  // once per run, not per frame
    const auto& a = (*track)->clips[0];
    const auto& b = (*track)->clips[1];
    EXPECT_EQ(std::pair(a.timeline_start, a.duration), std::pair(0u, 50u));
    EXPECT_EQ(std::pair(b.timeline_start, b.duration), std::pair(60u, 40u));
    const auto& path = std::get<tl::clip_source::RgbaStill>(a.source.kind).path;
    EXPECT_EQ(std::get<tl::clip_source::RgbaStill>(b.source.kind).path, path);

    // Columns 10..14 widen to 10..15 and rows 20..22 to 20..23: 6 × 4, straight alpha.
    auto read = test::read_rgba_asset(path);
    ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(read)) << std::get<std::string>(read);
    const auto& asset = std::get<test::ReadRgbaAsset>(read);
    EXPECT_EQ(std::pair(asset.width, asset.height), std::pair(6, 4));
    EXPECT_EQ(std::vector<std::uint8_t>(asset.at(0).begin(), asset.at(0).begin() + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 128}));
    EXPECT_EQ(asset.at(0)[5 * 4 + 3], 0);  // the added column

    // Placed at one source pixel per frame pixel where the page drew it.
    ASSERT_TRUE(a.transform);
    EXPECT_DOUBLE_EQ(a.transform->translate_x, (3.0 + 10) / kW - 0.5);
    EXPECT_DOUBLE_EQ(a.transform->translate_y, (2.0 + 20) / kH - 0.5);
    EXPECT_DOUBLE_EQ(a.transform->scale_x, 1 / std::min(64.0 / 6, 36.0 / 4));
    EXPECT_EQ(a.transform->source_width, 6u);
    EXPECT_TRUE(a.transform->points.empty());
}

TEST(EvenBox, OddSizesGrowWhereThereIsRoom) {
    struct Case {
        PixelBox box;
        std::uint32_t width, height;
        PixelBox even;
    };
    const Case cases[] = {
        {{100, 0, 105, 2}, 1920, 1080, {100, 0, 106, 2}},
        {{1914, 0, 1919, 2}, 1919, 1080, {1913, 0, 1919, 2}},  // at the right edge: to the left
        {{0, 0, 1919, 2}, 1919, 1080, {0, 0, 1919, 2}},        // full width stays odd
        {{0, 5, 2, 8}, 10, 8, {0, 4, 2, 8}},
    };
    for (const auto& tc : cases) EXPECT_EQ(even_box(tc.box, tc.width, tc.height), tc.even);
    const std::vector<std::uint8_t> clear(4 * 4 * 4, 0);
    EXPECT_FALSE(visible_box(clear, 4, 4));
    EXPECT_FALSE(visible_box(clear, 0, 4));
}

TEST_F(HtmlCaptionTrackTest, CompilesThatShowNoBakedCaptions) {
    struct Case {
        const char* name;
        bool nested = false, captions = true, audio_only = false, non_interactive = true, none_shown = false;
    };
    const Case cases[] = {{"nested", true}, {"captions off", false, false}, {"audio only", false, true, true},
                          {"interactive", false, true, false, false}, {"no captions", false, true, false, true, true}};
    for (const auto& tc : cases) {
        if (tc.none_shown) page->shown.clear();
        options.captions = tc.captions;
        options.audio_only = tc.audio_only;
        render.non_interactive = tc.non_interactive;
        auto track = baked_track(sequence, tc.nested, options, render);
        ASSERT_TRUE(track) << tc.name;
        EXPECT_FALSE(track->has_value()) << tc.name;
    }
    EXPECT_EQ(page->paints, 0);

    page->shown[3] = "A";
    page->transparent = true;  // painted but invisible: no clip, not an error
    options = MltCompileOptions{};
    options.captions = true;
    render.non_interactive = true;
    auto blank = baked_track(sequence, false, options, render);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->has_value());
}

TEST_F(HtmlCaptionTrackTest, PaintFailuresAndCancelling) {
    page->timeouts_first = 2;  // the third attempt paints
    ASSERT_TRUE(baked_track(sequence, false, options, render));
    page->paints = 0;
    page->timeouts_first = 5;
    auto failed = baked_track(sequence, false, options, render);
    ASSERT_FALSE(failed);
    const auto* frame = failed.error().as<compile_error_kind::GraphicsFrame>();
    ASSERT_NE(frame, nullptr) << failed.error().message();
    EXPECT_EQ(frame->name, "captions");
    EXPECT_EQ(frame->attempts, 3u);
    EXPECT_EQ(page->paints, 3);

    page->timeouts_first = 0;
    std::vector<std::uint32_t> progress;
    auto cancelled = html_graphics::watched(
        html_graphics::BakeWatch{[&](std::string_view, std::uint32_t done, std::uint32_t) { progress.push_back(done); },
                                 [&] { return !progress.empty(); }},
        [&] { return baked_track(sequence, false, options, render); });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is<compile_error_kind::GraphicsBakeCancelled>());
    EXPECT_EQ(progress, std::vector<std::uint32_t>{1});

    page->running = false;
    auto missing = baked_track(sequence, false, options, render);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<compile_error_kind::GraphicsEngineUnavailable>()) << missing.error().message();
}

TEST_F(HtmlCaptionTrackTest, ExportsAppendTheBakedTrackAndPreviewsLeaveItToThePage) {
    sequence.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000f1");
    sequence.name = "Captioned";
    sequence.width = kW;
    sequence.height = kH;
    sequence.fps = 25.0;
    sequence.sample_rate = 48000;
    types::Track video;
    video.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000f2");
    video.track_type = types::TrackType::Video;
    types::clip::ColorMatteClip matte;
    matte.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000f3");
    matte.timeline_out = {4, 1};
    matte.color = "#202020";
    matte.opacity = types::Static<double>{1.0};
    video.clips.push_back(matte);
    sequence.tracks.push_back(video);
    const std::vector<types::Sequence> sequences{sequence};
    const TimelineCompileInput input{sequence, sequences, {}, nullptr, options};

    auto exported = build_export_timeline_spec_with_registry(input);
    ASSERT_TRUE(exported) << exported.error().message();
    ASSERT_EQ(exported->tracks.size(), 2u);
    EXPECT_EQ(exported->tracks.back().clips.size(), 2u);
    EXPECT_TRUE(exported->validate());

    auto preview = build_timeline_spec_with_registry(input);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->tracks.size(), 1u);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::html_captions
