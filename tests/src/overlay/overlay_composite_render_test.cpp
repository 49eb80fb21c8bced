// Overlay composites drawn over blank frames with a stand-in painter: the
// pixel arithmetic against its worked cases and against ImageMagick's own
// over-compositing, PNGs read back by pngcheck (row filter Up on every row),
// the frame grid of a video background, the settle time of a source, and the
// failures of a still or a batch.

#include "overlay/overlay_composite_render.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/overlay/overlay_composite_engine.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::overlay_composite_render {
namespace {

namespace fs = std::filesystem;
using overlay_layer::OverlayItem;
using overlay_layer::OverlayTextSpec;

Raster raster_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bgra) {
    return Raster{std::move(bgra), width, height};
}

OverlayTextSpec thread(std::vector<std::string> appear, std::uint32_t fps = 30) {
    OverlayTextSpec spec;
    spec.fps = fps;
    for (std::size_t i = 0; i < appear.size(); ++i) {
        OverlayItem item;
        item.id = "m" + std::to_string(i);
        item.text = "hello " + std::to_string(i);
        if (!appear[i].empty()) item.appear_tc = appear[i];
        spec.items.push_back(item);
    }
    return spec;
}

fs::path write_document(const fs::path& path, double duration, double fps, std::uint32_t w, std::uint32_t h) {
    std::ofstream(path) << "<html><body><div data-composition-id=\"c\" data-width=\"" << w << "\" data-height=\"" << h
                        << "\" data-duration=\"" << duration << "\" data-fps=\"" << fps
                        << "\"><p>hi</p></div></body></html>";
    return path;
}

// A painter that answers the stand-in pattern, or `raster` when given.
HtmlRenderer painter(std::uint32_t* calls = nullptr, std::optional<Raster> fixed = std::nullopt,
                     std::uint32_t fail_at = 0) {
    // Counts its own calls when the caller does not.
    return [calls, fixed, fail_at, own = std::uint32_t{0}](const fs::path&, double, std::uint32_t w,
                                                           std::uint32_t h) mutable
           -> html_composition_frames::FrameResult {
        const std::uint32_t n = ++(calls ? *calls : own);
        if (fail_at != 0 && n == fail_at) {
            return std::unexpected(html_composition_frames::FrameRenderError::failed("paint refused"));
        }
        if (fixed) return *fixed;
        return Raster{overlay_composite::testing::pattern(w, h), w, h};
    };
}

std::string message(const TavikError& error) {
    const auto* rejected = error.as<error_kind::EditRejected>();
    return rejected ? rejected->reason : error.to_string();
}

// ---- pixels -----------------------------------------------------------------

TEST(OverlayPixels, OverMatchesTheWorkedCases) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> overlay;  // premultiplied BGRA
        std::array<std::uint8_t, 4> frame;    // BGRA; its alpha is ignored
        std::array<std::uint8_t, 4> out;      // RGBA
    };
    const Case cases[] = {
        {"opaque overlay wins", {10, 20, 30, 255}, {200, 200, 200, 255}, {30, 20, 10, 255}},
        {"transparent overlay shows the frame", {0, 0, 0, 0}, {1, 2, 3, 0}, {3, 2, 1, 255}},
        {"half red over white", {0, 0, 128, 128}, {255, 255, 255, 255}, {255, 127, 127, 255}},
        {"sums clamp at 255", {255, 255, 255, 1}, {255, 255, 255, 255}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const Raster overlay = raster_of(1, 1, {c.overlay.begin(), c.overlay.end()});
        const std::vector<std::uint8_t> frame(c.frame.begin(), c.frame.end());
        const auto out = over(overlay, FrameView{frame, 4, 1, 1});
        EXPECT_EQ(out, (std::vector<std::uint8_t>(c.out.begin(), c.out.end()))) << c.name;
    }
}

TEST(OverlayPixels, OverReadsFrameRowsAtTheirStride) {
    // Two rows of one pixel, the frame's rows 8 bytes apart with padding that
    // must not be read as pixels.
    const Raster overlay = raster_of(1, 2, {0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<std::uint8_t> frame = {10, 20, 30, 255, 99, 99, 99, 99, 40, 50, 60, 255, 99, 99, 99, 99};
    EXPECT_EQ(over(overlay, FrameView{frame, 8, 1, 2}), (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(OverlayPixels, StraightRgbaUndoesPremultiplication) {
    EXPECT_EQ(straight_rgba(std::vector<std::uint8_t>{64, 64, 64, 128}), (std::vector<std::uint8_t>{128, 128, 128, 128}));
    EXPECT_EQ(straight_rgba(std::vector<std::uint8_t>{10, 20, 30, 0}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Channels come out in RGBA order and round to nearest: 1 × 255 / 3 = 85.
    EXPECT_EQ(straight_rgba(std::vector<std::uint8_t>{0, 1, 2, 3}), (std::vector<std::uint8_t>{170, 85, 0, 3}));
    // A colour above its alpha (not premultiplied) clamps instead of wrapping.
    EXPECT_EQ(straight_rgba(std::vector<std::uint8_t>{0, 0, 200, 100}), (std::vector<std::uint8_t>{255, 0, 0, 100}));
}

// ImageMagick composites the same layers, the overlay as a straight RGBA
// PNG over an opaque frame: within rounding nothing differs.
TEST(OverlayPixels, OverAgreesWithImageMagick) {
    test::ScratchDir dir{"overlay-over-magick"};
    const std::uint32_t w = 96, h = 40;
    const Raster overlay = raster_of(w, h, overlay_composite::testing::pattern(w, h));
    std::vector<std::uint8_t> frame(std::size_t(w) * h * 4);
    std::vector<std::uint8_t> frame_rgba(frame.size());
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        const std::uint8_t b = std::uint8_t(i * 7 % 256), g = std::uint8_t(i * 3 % 256), r = std::uint8_t(255 - i % 256);
        frame[i] = b, frame[i + 1] = g, frame[i + 2] = r, frame[i + 3] = 255;
        frame_rgba[i] = r, frame_rgba[i + 1] = g, frame_rgba[i + 2] = b, frame_rgba[i + 3] = 255;
    }
    const fs::path top = dir.path() / "overlay.png", bottom = dir.path() / "frame.png";
    const fs::path ours = dir.path() / "ours.png", theirs = dir.path() / "magick.png";
    ASSERT_TRUE(write_png(top, straight_rgba(overlay.pixels), w, h));
    ASSERT_TRUE(write_png(bottom, frame_rgba, w, h));
    ASSERT_TRUE(write_png(ours, over(overlay, FrameView{frame, std::uint64_t(w) * 4, w, h}), w, h));
    ASSERT_TRUE(test::shell_output("composite -compose Over " + test::shell_quote(top.string()) + " " +
                                   test::shell_quote(bottom.string()) + " " + test::shell_quote(theirs.string())))
        << "ImageMagick's composite is needed";
    // compare prints the count of differing pixels on standard error and
    // ends 1 when there are any.
    const auto differing = test::shell_output("compare -metric AE -fuzz 1% " + test::shell_quote(ours.string()) + " " +
                                              test::shell_quote(theirs.string()) + " null: 2>&1");
    ASSERT_TRUE(differing.has_value());
    EXPECT_EQ(*differing, "0");
    // The overlay changed the frame, so the comparison above saw real work.
    const auto exact = test::shell_output("compare -metric AE " + test::shell_quote(ours.string()) + " " +
                                          test::shell_quote(bottom.string()) + " null: 2>&1 || true");
    ASSERT_TRUE(exact.has_value());
    EXPECT_NE(*exact, "0");
}

TEST(OverlayPng, PngcheckPassesItWithTheUpFilterOnEveryRow) {
    test::ScratchDir dir{"overlay-png"};
    const std::uint32_t w = 33, h = 7;
    const fs::path file = dir.path() / "still.png";
    ASSERT_TRUE(save_rgba(file, straight_rgba(overlay_composite::testing::pattern(w, h)), w, h));
    const auto report = test::shell_output("pngcheck -vv " + test::shell_quote(file.string()));
    ASSERT_TRUE(report.has_value()) << "pngcheck refused the file";
    EXPECT_NE(report->find("33 x 7 image, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << *report;
    // zlib's fastest levels are flagged "superfast" in the stream header.
    EXPECT_NE(report->find("superfast compression"), std::string::npos) << *report;
    // The row filters are listed after this line, one number per row.
    const std::size_t at = report->find("row filters");
    ASSERT_NE(at, std::string::npos) << *report;
    const std::size_t from = report->find('\n', at);
    const std::string filters = report->substr(from, report->find("(", from) - from);
    std::vector<std::string> rows;
    const std::regex number("[0-9]+");
    for (auto it = std::sregex_iterator(filters.begin(), filters.end(), number); it != std::sregex_iterator(); ++it) {
        rows.push_back(it->str());
    }
    EXPECT_EQ(rows, std::vector<std::string>(h, "2")) << *report;
}

TEST(OverlayPng, WriteFailuresNameTheStill) {
    test::ScratchDir dir{"overlay-png-fail"};
    const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
    const auto missing = save_rgba(dir.path() / "no" / "such" / "x.png", pixel, 1, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(message(missing.error()), "the composite still could not be written: No such file or directory (os error 2)");
    const auto short_pixels = save_rgba(dir.path() / "x.png", pixel, 2, 1);
    ASSERT_FALSE(short_pixels);
    EXPECT_TRUE(message(short_pixels.error()).starts_with("the composite still could not be written: "));
}

// ---- time -------------------------------------------------------------------

TEST(OverlayFrameGrid, StillsPickTheFrameTheyFallIn) {
    // A 2-second video at 25 fps has 50 frames.
    EXPECT_EQ(frame_count(2.0, 25, 1), 50u);
    EXPECT_EQ(frame_count(0.0, 25, 1), 1u);
    EXPECT_EQ(frame_count(1e12, 25, 1), 4294967295u);
    struct Case {
        double secs;
        std::uint32_t frame;
    };
    const Case cases[] = {{10.0, 49}, {0.03999997, 1}, {0.0399, 0}, {-1.0, 0}, {1.0, 25}};
    for (const Case& c : cases) EXPECT_EQ(frame_at(c.secs, 25, 1, 50), c.frame) << c.secs;
    // At 30000/1001 a frame lasts 1001/30000 s.
    EXPECT_EQ(frame_at(1001.0 / 30000.0, 30000, 1001, 100), 1u);
}

TEST(OverlaySource, SettleTimes) {
    test::ScratchDir dir{"overlay-settle"};
    // The last item appears at frame 60 of 30: one second later is 3 s.
    auto spec = Source::spec(thread({"", "00:00:02:00"})).settled_secs();
    ASSERT_TRUE(spec) << spec.error().to_string();
    EXPECT_DOUBLE_EQ(*spec, 3.0);
    // A document of 5 s at 30 fps settles on its last frame.
    auto document = Source::document(write_document(dir.path() / "a.html", 5, 30, 100, 50)).settled_secs();
    ASSERT_TRUE(document) << document.error().to_string();
    EXPECT_NEAR(*document, 5.0 - 1.0 / 30.0, 1e-9);
    // The page of a description lasts one frame past the later of its settle time
    // and the moment drawn.
    EXPECT_DOUBLE_EQ(*Source::spec(thread({"00:00:02:00"})).page_secs(1.0), 3.0 + 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(*Source::spec(thread({"00:00:02:00"})).page_secs(7.0), 7.0 + 1.0 / 30.0);

    std::ofstream(dir.path() / "plain.html") << "<p>no composition</p>";
    for (const fs::path& bad : {dir.path() / "plain.html", dir.path() / "missing.html"}) {
        auto settled = Source::document(bad).settled_secs();
        ASSERT_FALSE(settled);
        EXPECT_EQ(message(settled.error()), "HTML layer document cannot be read");
    }
}

// ---- stills and batches over blank frames -----------------------------------

class BlankStills : public ::testing::Test {
protected:
    test::ScratchDir dir_{"overlay-blank-stills"};
    fs::path page_ = dir_.path() / ".k.overlay.html";
};

TEST_F(BlankStills, ASpecStillKeepsItsTransparencyAndItsPageGoesAway) {
    std::uint32_t calls = 0;
    const fs::path out = dir_.path() / "still.png";
    std::optional<fs::path> seen_page;
    const HtmlRenderer renderer = [&](const fs::path& page, double secs, std::uint32_t w, std::uint32_t h) {
        ++calls;
        seen_page = page;
        EXPECT_TRUE(fs::exists(page)) << "the page is written before it is painted";
        EXPECT_DOUBLE_EQ(secs, 1.5);
        return html_composition_frames::FrameResult(Raster{overlay_composite::testing::pattern(w, h), w, h});
    };
    auto rendered = render_still(renderer, BlankBackground{1080, 1920}, Source::spec(thread({""})), page_, out, 1.5);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    EXPECT_EQ(*rendered, (Rendered{1080, 1920, 0}));
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(seen_page, page_);
    EXPECT_FALSE(fs::exists(page_));
    // Read back: the left column is fully transparent, the right opaque.
    const auto raw = test::shell_output("ffmpeg -v error -i " + test::shell_quote(out.string()) +
                                        " -vf crop=1080:1:0:0 -f rawvideo -pix_fmt rgba -");
    ASSERT_TRUE(raw.has_value());
    ASSERT_EQ(raw->size(), 1080u * 4);
    EXPECT_EQ(std::uint8_t((*raw)[3]), 0);
    EXPECT_EQ(std::uint8_t((*raw)[1079 * 4 + 3]), 255);
}

TEST_F(BlankStills, FailuresOfAStill) {
    const Source spec = Source::spec(thread({""}));
    const fs::path out = dir_.path() / "still.png";
    struct Case {
        const char* name;
        HtmlRenderer renderer;
        std::string error;
    };
    const Case cases[] = {
        {"painted at another size", painter(nullptr, raster_of(2, 2, std::vector<std::uint8_t>(16))),
         "the overlay drew 2x2, not the frame's 40x30"},
        {"the engine refuses", painter(nullptr, std::nullopt, 1), "the overlay could not be drawn: paint refused"},
        {"no engine",
         [](const fs::path&, double, std::uint32_t, std::uint32_t) -> html_composition_frames::FrameResult {
             return std::unexpected(html_composition_frames::FrameRenderError::not_running());
         },
         "the overlay could not be drawn: the HTML engine is not running"},
    };
    for (const Case& c : cases) {
        auto rendered = render_still(c.renderer, BlankBackground{40, 30}, spec, page_, out, 0.5);
        ASSERT_FALSE(rendered) << c.name;
        EXPECT_EQ(message(rendered.error()), c.error) << c.name;
        EXPECT_FALSE(fs::exists(page_)) << c.name << ": the generated page is removed on failure";
    }
    // A description the generator refuses passes its own refusal on.
    auto empty = render_still(painter(), BlankBackground{40, 30}, Source::spec(thread({})), page_, out, 0.5);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code(), "AgentToolRejected");
}

TEST_F(BlankStills, ABatchPaintsOnePageAndKeepsWhatItWroteBeforeAFailure) {
    std::uint32_t calls = 0;
    std::vector<StillOutput> stills;
    for (int i = 0; i < 4; ++i) stills.push_back({0.5 * i, dir_.path() / ("s" + std::to_string(i) + ".png")});
    std::vector<fs::path> pages;
    const HtmlRenderer renderer = [&](const fs::path& page, double, std::uint32_t w, std::uint32_t h) {
        pages.push_back(page);
        return painter(&calls, std::nullopt, 3)(page, 0, w, h);
    };
    auto rendered = render_stills_batch(renderer, BlankBackground{20, 10}, Source::spec(thread({""})), stills, page_);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(message(rendered.error()), "the overlay could not be drawn: paint refused");
    EXPECT_TRUE(fs::exists(stills[0].output));
    EXPECT_TRUE(fs::exists(stills[1].output));
    EXPECT_FALSE(fs::exists(stills[2].output));
    EXPECT_FALSE(fs::exists(stills[3].output));
    EXPECT_EQ(pages, std::vector<fs::path>(3, page_));
    EXPECT_FALSE(fs::exists(page_));

    calls = 0;
    pages.clear();
    auto again = render_stills_batch(painter(&calls), BlankBackground{20, 10}, Source::spec(thread({""})), stills, page_);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, (Rendered{20, 10, 0}));
    EXPECT_EQ(calls, 4u);
    for (const StillOutput& still : stills) EXPECT_TRUE(test::shell_output("pngcheck -q " + still.output.string()));
}

TEST_F(BlankStills, ADocumentIsItsOwnPage) {
    const fs::path document = write_document(dir_.path() / "layer.html", 2, 30, 30, 20);
    fs::path painted;
    const HtmlRenderer renderer = [&](const fs::path& page, double, std::uint32_t w, std::uint32_t h) {
        painted = page;
        return html_composition_frames::FrameResult(Raster{overlay_composite::testing::pattern(w, h), w, h});
    };
    auto rendered = render_still(renderer, BlankBackground{30, 20}, Source::document(document), page_,
                                 dir_.path() / "doc.png", 1.0);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    EXPECT_EQ(painted, document);
    EXPECT_TRUE(fs::exists(document)) << "a document page is never removed";
    EXPECT_FALSE(fs::exists(page_));
}

TEST_F(BlankStills, MediaBackgroundsNeedTheRuntime) {
    MediaBackground media;
    media.media.file_path = (dir_.path() / "bg.png").string();
    auto rendered = render_still(painter(), media, Source::spec(thread({""})), page_, dir_.path() / "x.png", 0);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(message(rendered.error()), "the media runtime is unavailable");
}

}  // namespace
}  // namespace tavik::overlay_composite_render
