// Pictures drawn by the real headless Chromium: composition thumbnails and
// strips through the frame hooks, title layers by the title page, caption
// frames by the caption page. One browser for the whole program.

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fonts/html.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "html_composition/thumbnail.hpp"
#include "html_engine/caption_pages.hpp"
#include "html_engine/sandbox.hpp"
#include "html_engine/title_pages.hpp"
#include "preview/program_overlay.hpp"
#include "support/ink_axis.hpp"
#include "support/libass_renderer.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/clip/caption_clip.hpp"
#include "utils/json/value.hpp"
#include "utils/png_decode.hpp"

namespace tavik::html_engine {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

class EnginePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<test::ScratchDir>("engine-pages");
        auto started = initialize({.root_cache_path = scratch_->path() / "launch"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    static void TearDownTestSuite() {
        shutdown();
        scratch_.reset();
    }
    static fs::path scratch() { return scratch_->path(); }

private:
    static inline std::unique_ptr<test::ScratchDir> scratch_;
};

// Engine calls are refused on the main thread, where the browser would be
// waited on.
template <class F>
void off_main(F work) {
    std::thread worker(work);
    worker.join();
}

std::array<std::uint8_t, 4> rgba_at(const utils::PngPicture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * p.width + x) * 4;
    return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

// A composition whose colour is a linear function of time: grey 0 at t = 0
// to grey 200 at t = 2, left half only (the right half is transparent).
// Pages are at least 192 pixels wide, the width of the request-id strip.
constexpr const char* kAnalytic = R"(<!doctype html><html><head><style>
html,body{margin:0;background:transparent}
#root{width:256px;height:144px;position:relative}
#half{position:absolute;left:0;top:0;width:128px;height:144px;animation:grey 2s linear both}
@keyframes grey{from{background:rgb(0,0,0)}to{background:rgb(200,200,200)}}
</style></head><body><div id="root" data-composition-id="a" data-width="256" data-height="144" data-duration="2"
data-fps="30"><div id="half"></div></div></body></html>)";

TEST_F(EnginePages, ThumbnailsAndStripsOfAnAnalyticComposition) {
    off_main([&] {
        const fs::path document = scratch() / "analytic.html";
        std::ofstream(document) << kAnalytic;
        auto prepared = html_engine_sandbox::open_page(document);
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        auto opened = Composition::open_with(prepared->url, 256, 144, prepared->filter);
        ASSERT_TRUE(opened) << opened.error().to_string();
        auto page = std::make_shared<Composition>(std::move(*opened));
        frames::set_renderer(std::make_shared<const frames::RendererHook>(
            [page](const fs::path&, const std::optional<std::string>&, double t) -> frames::FrameResult {
                auto frame = page->frame_at(t, std::chrono::seconds(5));
                if (!frame) {
                    ADD_FAILURE() << "frame at " << t << ": " << frame.error().to_string();
                    return std::unexpected(frames::FrameRenderError::failed(frame.error().to_string()));
                }
                return frames::HtmlFrame{std::move(frame->pixels), frame->width, frame->height};
            }));
        const auto decode = [](const std::optional<std::vector<std::uint8_t>>& png) {
            EXPECT_TRUE(png);
            auto picture = png ? utils::decode_png_rgba(*png, 1u << 22) : std::unexpected(std::string("no png"));
            EXPECT_TRUE(picture);
            return picture ? *picture : utils::PngPicture{};
        };
        const auto thumb = decode(frames::thumbnail_png(document, 1.0, 256, 144));
        ASSERT_EQ(thumb.width, 256u);
        ASSERT_EQ(thumb.height, 144u);
        // Grey 100 on the left; the transparent right shows the checkerboard
        // (squares of 256 / 64 = 4 pixels).
        const auto left = rgba_at(thumb, 10, 10);
        EXPECT_NEAR(left[0], 100, 2);
        EXPECT_EQ(left[3], 255);
        EXPECT_EQ(rgba_at(thumb, 130, 10)[0], 255);
        EXPECT_EQ(rgba_at(thumb, 134, 10)[0], 204);

        const std::vector<double> times{0.0, 1.0, 2.0};
        const auto strip = decode(frames::strip_png(document, times, 64, 36));
        ASSERT_EQ(strip.width, 192u);
        ASSERT_EQ(strip.height, 36u);
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(rgba_at(strip, i * 64 + 10, 18)[0], i * 100, 2) << i;
        frames::set_renderer(nullptr);
    });
}

// A white, 60 px text layer.
std::string title_request(std::string_view content) {
    nlohmann::json layer = {{"kind", "text"},        {"fontCatalogRevision", 1}, {"content", content},
                            {"fontFamily", "Noto Sans"}, {"fontSize", 60},         {"fontColor", {1, 1, 1, 1}},
                            {"bold", false},         {"italic", false},          {"underline", false},
                            {"strikeout", false},    {"fontWeight", nullptr},    {"lineHeight", 1},
                            {"letterSpacing", 0},    {"textAlign", "left"},      {"stroke", nullptr},
                            {"shadow", nullptr},     {"background", nullptr},    {"boxWidth", nullptr},
                            {"boxHeight", nullptr},  {"wrapWidth", nullptr},     {"anchorX", 0.5},
                            {"anchorY", 0.5}};
    return layer.dump();
}

struct Ink {
    std::uint32_t count = 0;
    std::uint32_t clear = 0;
};
Ink ink(const std::vector<std::uint8_t>& rgba) {
    Ink out;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        if (rgba[i + 3] > 200 && rgba[i] > 200) ++out.count;
        if (rgba[i + 3] == 0) ++out.clear;
    }
    return out;
}

TEST_F(EnginePages, TitleLayersAreDrawnByTheTitlePage) {
    off_main([&] {
        titles::TitlePages pages(std::chrono::seconds(5));
        const titles::TitleRasterRequest request{title_request("Hello")};
        auto first = pages.raster(request);
        ASSERT_TRUE(first);
        EXPECT_GT(first->width, 100u);
        EXPECT_GT(first->height, 40u);
        EXPECT_LT(first->height, 200u);
        ASSERT_EQ(first->pixels.size(), std::size_t(first->width) * first->height * 4);
        EXPECT_NEAR(first->anchor_x, first->width / 2.0, 1.0);
        const Ink drawn = ink(first->pixels);
        EXPECT_GT(drawn.count, 200u);   // the glyphs in white
        EXPECT_GT(drawn.clear, drawn.count);  // around them, nothing
        // Corners are outside every glyph.
        EXPECT_EQ(first->pixels[3], 0);
        // The same request draws the same pixels.
        auto again = pages.raster(request);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->pixels, first->pixels);
        // A 256 × 256 page served both; a longer text needs a wider one.
        EXPECT_EQ(pages.open_sizes(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{256, 256}}));
        auto wide = pages.raster(titles::TitleRasterRequest{title_request("Hello, a much wider title")});
        ASSERT_TRUE(wide);
        EXPECT_GT(wide->width, 256u);
        EXPECT_EQ(pages.open_sizes().back(), (std::pair<std::uint32_t, std::uint32_t>{1024, 256}));

        // A sequence paints its frames into one atlas, each cut like a single layer.
        const titles::TitleRasterRequest other{title_request("Hi")};
        auto sequence = pages.raster_sequence({&request, &other, &request});
        ASSERT_TRUE(sequence);
        ASSERT_EQ(sequence->size(), 3u);
        EXPECT_EQ((*sequence)[0].pixels, first->pixels);
        EXPECT_EQ((*sequence)[2].pixels, first->pixels);
        EXPECT_LT((*sequence)[1].width, first->width);
        EXPECT_FALSE(pages.raster_sequence({}));
        fonts::set_families({"Title Test Family " + std::to_string(fonts::revision())});
        ASSERT_TRUE(pages.raster(request));
        EXPECT_EQ(pages.open_sizes(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{256, 256}}));
    });
}

TEST_F(EnginePages, CaptionFramesAreDrawnWithTheirStyleAndReused) {
    off_main([&] {
        auto clip = json::from_value<types::clip::CaptionClip>(nlohmann::json::parse(R"({
          "id": "00000000-0000-0000-0000-000000000001", "track_id": "00000000-0000-0000-0000-000000000002",
          "timeline_in": {"num": 0, "den": 1}, "timeline_out": {"num": 4, "den": 1},
          "content": "Hello", "font_family": "Noto Sans", "font_size": 40, "font_color": "#ff0000ff",
          "bold": false, "italic": false, "underline": false, "strikeout": false,
          "typography_transform": {"scale_x": 100, "scale_y": 100, "spacing": 0, "angle": 0},
          "text_align": "center", "vertical_anchor": 1, "stroke": null, "shadow": null,
          "background": {"color": "#0000ffff", "padding": 10},
          "position": {"type": "static", "value": {"x": {"unit": "px", "value": 160}, "y": {"unit": "px", "value": 120}}}
        })"));
        ASSERT_TRUE(clip) << clip.error().to_string();
        auto request = captions::page_request(320, 180, 320, 180, {captions::CaptionPaint{*clip, 0}});
        ASSERT_TRUE(request);
        captions::CaptionPages pages(std::chrono::seconds(5));
        auto frame = pages.frame(*request);
        ASSERT_TRUE(frame) << frame.error().message();
        const auto& f = **frame;
        ASSERT_EQ(f.width, 320u);
        ASSERT_EQ(f.height, 180u);
        std::uint32_t red = 0, blue = 0, clear = 0;
        std::uint32_t blue_bottom = 0;
        for (std::uint32_t y = 0; y < f.height; ++y) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                const std::uint8_t* p = f.pixels.data() + (std::size_t(y) * f.width + x) * 4;  // BGRA
                if (p[3] == 0) ++clear;
                if (p[3] > 200 && p[2] > 200 && p[0] < 60) ++red;
                if (p[3] > 200 && p[0] > 200 && p[2] < 60) {
                    ++blue;
                    blue_bottom = std::max(blue_bottom, y);
                }
            }
        }
        EXPECT_GT(red, 100u);   // the text
        EXPECT_GT(blue, red);   // its background box
        EXPECT_GT(clear, 320u * 100);
        // Bottom-anchored at y = 120: the box ends near there, not at the frame's foot.
        EXPECT_NEAR(double(blue_bottom), 120.0, 14.0);

        // The same request is the same frame, not a new paint.
        auto same = pages.frame(*request);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->get(), frame->get());
        // Three other requests push the first out of the page's memory.
        for (double x : {100.0, 120.0, 140.0}) {
            auto moved = *clip;
            moved.position = json::from_value<decltype(moved.position)>(nlohmann::json::parse(
                                 R"({"type":"static","value":{"x":{"unit":"px","value":)" + std::to_string(x) +
                                 R"(},"y":{"unit":"px","value":120}}})"))
                                 .value();
            auto other = captions::page_request(320, 180, 320, 180, {captions::CaptionPaint{moved, 0}});
            ASSERT_TRUE(other && pages.frame(*other));
        }
        auto repainted = pages.frame(*request);
        ASSERT_TRUE(repainted);
        EXPECT_NE(repainted->get(), frame->get());
        EXPECT_EQ((*repainted)->pixels, f.pixels);
        // Another size opens a second page; both stay.
        auto small = captions::page_request(320, 180, 256, 144, {captions::CaptionPaint{*clip, 0}});
        ASSERT_TRUE(small && pages.frame(*small));
        EXPECT_EQ(pages.open_pages(), 2u);
        // A new font catalogue closes every page; the next request opens one
        // again and paints anew.
        fonts::set_families({"Caption Test Family " + std::to_string(fonts::revision())});
        auto reopened = pages.frame(*request);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(pages.open_pages(), 1u);
        EXPECT_NE(reopened->get(), repainted->get());
        EXPECT_EQ((*reopened)->pixels, f.pixels);
    });
}

// The caption page turns a caption's angle as libass turns \frz: the same
// line drawn by both lies along the same direction around the same centre.
TEST_F(EnginePages, CaptionAnglesTurnAsLibassTurnsFrz) {
    constexpr int kW = 640, kH = 360;
    const std::string text = "Turned caption text";
    test::LibassRenderer ass(kW, kH);
    const test::AssFrame drawn = ass.render("{\\an2\\pos(320,180)\\fnDejaVu Sans\\fs40\\frz30}" + text, 1000, 500);
    std::vector<double> reference_weight(std::size_t(kW) * kH, 0);
    for (const auto& image : drawn.fills) {
        for (int y = 0; y < image.h; ++y) {
            for (int x = 0; x < image.w; ++x) {
                const int px = image.x + x, py = image.y + y;
                if (px < 0 || py < 0 || px >= kW || py >= kH) continue;
                reference_weight[std::size_t(py) * kW + std::size_t(px)] +=
                    image.coverage[std::size_t(y) * image.w + x] / 255.0;
            }
        }
    }
    const test::Ink reference = test::ink_of(reference_weight, kW, kH);
    ASSERT_LT(reference.degrees, -20) << "libass turns \\frz30 counter-clockwise";

    types::clip::CaptionClip whole;
    whole.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000031");
    whole.timeline_out = {4, 1};
    whole.content = text;
    whole.font_family = "DejaVu Sans";
    whole.font_size = 40;
    whole.font_color = "#ffffffff";
    whole.vertical_anchor = 1.0f;
    whole.position = types::Static<types::Position>{{types::DimensionValue::px(320), types::DimensionValue::px(180)}};
    whole.typography_transform.angle = 30;
    auto run = whole;
    run.typography_transform.angle = 0;
    types::caption::CaptionTextRun r;
    r.length_utf16 = std::uint32_t(text.size());
    r.font_family = "DejaVu Sans";
    r.font_size = 40;
    r.font_color = "#ffffffff";
    r.angle = 30;
    run.text_runs = {r};
    off_main([&] {
        captions::CaptionPages pages(std::chrono::seconds(5));
        for (const auto& [label, clip] : {std::pair{"typography angle", whole}, std::pair{"run angle", run}}) {
            SCOPED_TRACE(label);
            auto request = captions::page_request(kW, kH, kW, kH, {captions::CaptionPaint{clip, 0}});
            ASSERT_TRUE(request);
            auto frame = pages.frame(*request);
            ASSERT_TRUE(frame) << frame.error().message();
            const auto& f = **frame;
            ASSERT_EQ(f.width, std::uint32_t(kW));
            ASSERT_EQ(f.height, std::uint32_t(kH));
            std::vector<double> weight(std::size_t(kW) * kH, 0);
            for (std::size_t i = 0; i < weight.size(); ++i) weight[i] = f.pixels[i * 4 + 3] / 255.0;
            const test::Ink ours = test::ink_of(weight, kW, kH);
            ASSERT_GT(ours.mass, 100);
            EXPECT_NEAR(ours.degrees, reference.degrees, 4);
            EXPECT_NEAR(ours.cx, reference.cx, 16);
            EXPECT_NEAR(ours.cy, reference.cy, 16);
        }
    });
}

TEST_F(EnginePages, TheCaptionPageDocumentIsPrivateAndNamedByItsContent) {
    auto first = captions::page_file();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->extension(), ".html");
    EXPECT_EQ(first->stem().string().size(), 16u);
    EXPECT_EQ(fs::status(first->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto written = fs::last_write_time(*first);
    EXPECT_EQ(captions::page_file(), first);
    EXPECT_EQ(fs::last_write_time(*first), written);  // not rewritten
    fs::remove(*first);
    EXPECT_EQ(captions::page_file(), first);  // written again
    EXPECT_TRUE(fs::exists(*first));
    const std::string doc = captions::page_document("window.__fonts = 1;");
    EXPECT_NE(doc.find("<script>window.__fonts = 1;</script></head><body><script>"), std::string::npos);
    EXPECT_EQ(doc.find("</head>"), doc.rfind("</head>"));
    EXPECT_NE(captions::page_document("a"), captions::page_document("b"));
}

}  // namespace
}  // namespace tavik::html_engine
