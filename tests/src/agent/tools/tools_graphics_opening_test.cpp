#include "agent/tools/tools_graphics_opening.hpp"
#include "agent/tools/tools_graphics_preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

namespace opening_ns = tavik::commands::agent_tools::tools_graphics_opening;
using opening_ns::Picture;

Picture opening_blank(std::uint32_t width, std::uint32_t height, std::uint8_t grey = 0) {
    Picture picture{std::vector<std::uint8_t>(std::size_t(width) * height * 4, grey), width, height};
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return picture;
}

void opening_white(Picture& picture, std::uint32_t x, std::uint32_t y) {
    std::uint8_t* p = picture.pixels.data() + (std::size_t(y) * picture.width + x) * 4;
    p[0] = p[1] = p[2] = 255;
}

// A 192 × 192 picture (examined as it is) with exactly `edges` edge pixels:
// isolated interior dots count three each (the dot, its left and upper
// neighbours), a dot in the last row one (the pixel above it).
Picture opening_with_edges(std::size_t edges) {
    Picture picture = opening_blank(192, 192);
    std::size_t dots = edges / 3;
    for (std::uint32_t y = 1; y < 190 && dots > 0; y += 3) {
        for (std::uint32_t x = 1; x < 190 && dots > 0; x += 3, --dots) opening_white(picture, x, y);
    }
    for (std::uint32_t x = 0; x < edges % 3; ++x) opening_white(picture, 3 * x, 191);
    return picture;
}

constexpr double kOpeningCounted = 191.0 * 191.0;

TEST(GraphicOpening, ExaminedSizes) {
    struct Row {
        std::uint32_t width, height, examined_width, examined_height;
    };
    for (const Row& row : {Row{1, 1, 192, 192}, Row{400, 1, 192, 2}, Row{1920, 1080, 192, 108},
                           Row{100, 4000, 5, 192}, Row{192, 192, 192, 192}, Row{0, 0, 2, 2}, Row{3, 2, 192, 128}}) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        EXPECT_EQ(opening_ns::examined_size(row.width, row.height),
                  (opening_ns::ExaminedSize{row.examined_width, row.examined_height}));
    }
}

TEST(GraphicOpening, DrawnCountsEdgePixels) {
    for (const std::size_t edges : {0u, 1u, 2u, 3u, 100u, 365u, 7296u}) {
        SCOPED_TRACE(edges);
        EXPECT_DOUBLE_EQ(opening_ns::drawn(opening_with_edges(edges)), double(edges) / kOpeningCounted);
    }
    // One grey dot on black: the dot itself sees its grey twice (right and
    // below), its left and upper neighbours once; the sum must exceed 24.
    for (const auto& [grey, edges] : {std::pair{12, 0}, std::pair{13, 1}, std::pair{24, 1}, std::pair{25, 3}}) {
        Picture picture = opening_blank(192, 192);
        std::uint8_t* dot = picture.pixels.data() + (std::size_t(5) * 192 + 5) * 4;
        dot[0] = dot[1] = dot[2] = std::uint8_t(grey);
        EXPECT_DOUBLE_EQ(opening_ns::drawn(picture), edges / kOpeningCounted) << "grey " << grey;
    }
    // Alpha is ignored: a transparent white dot still counts.
    Picture clear = opening_with_edges(3);
    for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 0;
    EXPECT_DOUBLE_EQ(opening_ns::drawn(clear), 3.0 / kOpeningCounted);
    // Flat pictures of any size draw nothing, a short buffer reads as black.
    EXPECT_EQ(opening_ns::drawn(opening_blank(1, 1, 255)), 0.0);
    EXPECT_EQ(opening_ns::drawn(opening_blank(400, 1, 90)), 0.0);
    EXPECT_EQ(opening_ns::drawn(Picture{{}, 1920, 1080}), 0.0);
}

TEST(GraphicOpening, LargeFramesAreReducedBeforeCounting) {
    // Black and white halves of a full-HD frame: at 192 × 108 the step is a
    // few columns of edges down every counted row (107 of them), whatever
    // the frame's own resolution.
    Picture frame = opening_blank(1920, 1080);
    for (std::uint32_t y = 0; y < 1080; ++y) {
        for (std::uint32_t x = 960; x < 1920; ++x) opening_white(frame, x, y);
    }
    const double share = opening_ns::drawn(frame);
    const double columns = share * 191;
    EXPECT_NEAR(columns, std::round(columns), 1e-9);
    EXPECT_GE(columns, 1.0);
    EXPECT_LE(columns, 3.0);
}

TEST(GraphicOpening, TheRule) {
    struct Row {
        std::size_t reference_edges, graphic_edges;
        bool issue;
    };
    // 365 / 36481 is just above 0.01 and 364 just below; a graphic with
    // exactly a quarter of the reference's share is not empty.
    for (const Row& row : {Row{364, 0, false}, Row{365, 0, true}, Row{400, 99, true}, Row{400, 100, false},
                           Row{7296, 1823, true}, Row{7296, 1824, false}, Row{0, 0, false}, Row{400, 400, false}}) {
        SCOPED_TRACE(std::to_string(row.reference_edges) + " against " + std::to_string(row.graphic_edges));
        auto issue = opening_ns::opening(opening_with_edges(row.reference_edges), opening_with_edges(row.graphic_edges), 1.5);
        EXPECT_EQ(issue.has_value(), row.issue);
    }
}

TEST(GraphicOpening, TheIssue) {
    const Picture reference = opening_with_edges(900);
    const Picture empty = opening_blank(1920, 1080);
    for (const auto& [x, printed] : {std::pair{1.5, "1.50"}, std::pair{0.0, "0.00"}, std::pair{1.96, "1.96"}}) {
        auto issue = opening_ns::opening(reference, empty, x);
        ASSERT_TRUE(issue.has_value());
        EXPECT_EQ(issue->size(), 3u);
        EXPECT_EQ(issue->at("kind"), "opens_empty");
        EXPECT_EQ(issue->at("text"), "time 0 is nearly empty");
        EXPECT_EQ(issue->at("detail"),
                  std::string("the reference at ") + printed +
                      " s already shows type or objects: a cut is seen from its first frame, so open on what the "
                      "reference shows there (words already on screen, mid-move, blurred if it is moving) "
                      "\xE2\x80\x94 preview time 0 beside it");
    }
}


TEST(GraphicOpening, TheGraphicsOwnFrameOverFlatBackdrops) {
    using tavik::html_composition_frames::HtmlFrame;
    // A transparent page that draws nothing: empty over both backdrops,
    // while over the preview's checkerboard it would read as drawn.
    HtmlFrame clear{std::vector<std::uint8_t>(std::size_t(1920) * 1080 * 4, 0), 1920, 1080};
    EXPECT_EQ(opening_ns::drawn_frame(clear), 0.0);
    auto checked = tavik::commands::agent_tools::tools_graphics_preview::graphic_image(clear);
    ASSERT_TRUE(checked);
    EXPECT_GT(opening_ns::drawn(*checked), 0.1);
    const Picture reference = opening_with_edges(900);
    EXPECT_TRUE(opening_ns::opening_frame(reference, clear, 0).has_value());
    EXPECT_FALSE(opening_ns::opening(reference, *checked, 0).has_value());

    // Opaque white and opaque black squares (premultiplied BGRA) each show
    // over one of the backdrops.
    for (const std::uint8_t level : {std::uint8_t{255}, std::uint8_t{0}}) {
        HtmlFrame square = clear;
        for (std::uint32_t y = 300; y < 700; ++y) {
            for (std::uint32_t x = 600; x < 1200; ++x) {
                std::uint8_t* p = square.pixels.data() + (std::size_t(y) * 1920 + x) * 4;
                p[0] = p[1] = p[2] = level;
                p[3] = 255;
            }
        }
        SCOPED_TRACE(int(level));
        EXPECT_GT(opening_ns::drawn_frame(square), 0.0);
    }
}

}  // namespace
