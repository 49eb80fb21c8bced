#include "preview/text_raster/transformed/perspective_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "preview/text_raster/transformed/matrix.hpp"
#include "preview/text_raster/transformed/rasterize_2d.hpp"
#include "preview/text_raster/transformed/warp.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster::transformed {
namespace {

class PerspectiveTest : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static ActiveTextLayer caption(const std::string& content) {
        ActiveTextLayer l;
        l.content = content;
        l.font_family = "DejaVu Sans";
        l.font_size = 40;
        l.transformed = true;
        l.frame_width = 640;
        l.frame_height = 360;
        l.center_x = 320;
        l.center_y = 180;
        return l;
    }

    static TextRunSpec run(std::uint32_t start, std::uint32_t length, float rx, float ry) {
        TextRunSpec r;
        r.font_family = "DejaVu Sans";
        r.font_size = 40;
        r.start_utf16 = start;
        r.length_utf16 = length;
        r.rotation_x = rx;
        r.rotation_y = ry;
        return r;
    }

    static int inked_columns(const CaptionBitmap& b) {
        int columns = 0;
        for (std::uint32_t x = 0; x < b.width; ++x) {
            bool inked = false;
            for (std::uint32_t y = 0; y < b.height && !inked; ++y) inked = b.pixels[(std::size_t(y) * b.width + x) * 4 + 3] > 0;
            columns += inked;
        }
        return columns;
    }

    static std::uint64_t alpha_sum(const CaptionBitmap& b) {
        std::uint64_t sum = 0;
        for (std::size_t i = 3; i < b.pixels.size(); i += 4) sum += b.pixels[i];
        return sum;
    }
};

TEST_F(PerspectiveTest, RunGroupsOfEqualCameras) {
    struct Case {
        std::vector<float> rotation_y;
        std::vector<std::pair<std::size_t, std::size_t>> groups;
    };
    const Case cases[] = {
        {{10, 10, 20, 10}, {{0, 2}, {2, 3}, {3, 4}}},
        {{0}, {{0, 1}}},
        {{}, {}},
        {{5, 5, 5}, {{0, 3}}},
    };
    for (const Case& c : cases) {
        ActiveTextLayer l = caption("abcd");
        for (std::size_t i = 0; i < c.rotation_y.size(); ++i) l.runs.push_back(run(std::uint32_t(i), 1, 0, c.rotation_y[i]));
        EXPECT_EQ(perspective_raster::run_groups(l), c.groups);
    }
    // A different script height splits a group; a zero-length run takes part.
    ActiveTextLayer l = caption("ab");
    l.runs = {run(0, 1, 30, 0), run(1, 0, 30, 0), run(1, 1, 30, 0)};
    l.runs[2].perspective_play_res_y = 720;
    EXPECT_EQ(perspective_raster::run_groups(l), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 3}}));
}

TEST_F(PerspectiveTest, UnprojectInvertsTheCamera) {
    struct Case {
        float rx, ry;
    };
    for (const Case c : {Case{30, 0}, Case{0, 45}, Case{20, -35}, Case{-60, 10}}) {
        const double cx = 50, cy = 40, d = 312.5;
        const double rx = c.rx * M_PI / 180, ry = c.ry * M_PI / 180;
        for (auto [x, y] : {std::pair{10.0, 20.0}, std::pair{90.0, 70.0}, std::pair{50.0, 40.0}}) {
            const double dx = x - cx, dy = y - cy;
            const double X = dx * std::cos(ry) + dy * std::sin(rx) * std::sin(ry);
            const double Y = dy * std::cos(rx);
            const double Z = d + dx * std::sin(ry) - dy * std::sin(rx) * std::cos(ry);
            const WarpParams params{0, c.rx, c.ry, cx, cy, d, 0, 0, 0, 0};
            const auto back = matrix::unproject_point(params, cx + X * d / Z, cy + Y * d / Z);
            ASSERT_TRUE(back);
            EXPECT_NEAR(back->first, x, 1e-9) << c.rx << " " << c.ry;
            EXPECT_NEAR(back->second, y, 1e-9);
        }
    }
    // Edge-on (90° about x): no flat point.
    EXPECT_FALSE(matrix::unproject_point(WarpParams{0, 90, 0, 0, 0, 312.5, 0, 0, 0, 0}, 5, 5));
}

TEST_F(PerspectiveTest, CameraDistance) {
    struct Case {
        float res_y;
        std::uint32_t frame_height;
        double distance;
    };
    const Case cases[] = {{288, 288, 312.5}, {288, 576, 625}, {0, 576, 312.5}, {288, 0, 312.5}, {-1, 576, 312.5},
                          {NAN, 576, 312.5}, {1e-40f, 1080, 312.5 * 1080 / double(1e-40f)}};
    for (const Case& c : cases) {
        ActiveTextLayer l = caption("a");
        l.frame_height = c.frame_height;
        TextRunSpec r = run(0, 1, 10, 0);
        r.perspective_play_res_y = c.res_y;
        EXPECT_DOUBLE_EQ(warp::camera_distance(l, r), c.distance) << c.res_y;
    }
}

TEST_F(PerspectiveTest, CompositeLaysPiecesOverOneAnchor) {
    CaptionBitmap under{{0, 0, 200, 200, 0, 0, 200, 200}, 2, 1, 1, 0};   // red, 2 × 1, anchor at x 1
    CaptionBitmap over{{100, 0, 0, 128}, 1, 1, 0.4f, 0.5f};                // half blue, anchor near its corner
    auto out = perspective_raster::composite({under, over});
    ASSERT_TRUE(out);
    // Bounds floor(−1) .. ceil(1) across, floor(−0.5) .. ceil(1) down.
    EXPECT_EQ(out->width, 2u);
    EXPECT_EQ(out->height, 2u);
    EXPECT_EQ(out->anchor_x, 1.0f);
    EXPECT_EQ(out->anchor_y, 1.0f);
    // The over piece lands at column round(0.6) = 1 and row round(0.5) = 1
    // (half away from zero); 200 × (1 − 128/255) = 99.6 → 100.
    const std::vector<std::uint8_t> expected{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 100, 0, 100, 228};
    EXPECT_EQ(out->pixels, expected);
}

TEST_F(PerspectiveTest, CompositeSizeIsChecked) {
    CaptionBitmap left{{0, 0, 0, 0}, 1, 1, 5000, 0};
    CaptionBitmap right{{0, 0, 0, 0}, 1, 1, -5000, 0};
    auto out = perspective_raster::composite({left, right});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().detail(), "transformed caption composite width 10001px exceeds 8192px");
}

TEST_F(PerspectiveTest, WarpIsCutAtTheFrameAndEdgeOnIsEmpty) {
    ActiveTextLayer l = caption("Hello");
    auto flat = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(flat);
    TextRunSpec edge_on = run(0, 5, 90, 0);
    auto thin = warp::warp_run(*flat, l, edge_on);
    ASSERT_TRUE(thin);
    EXPECT_LE(thin->height, 2u);
    EXPECT_EQ(alpha_sum(*thin), 0u);

    // A layer anchored far outside the frame: nothing of it is visible.
    ActiveTextLayer outside = l;
    outside.center_x = -2000;
    auto gone = warp::warp_run(*flat, outside, run(0, 5, 20, 0));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->width, 1u);
    EXPECT_EQ(gone->height, 1u);
    EXPECT_EQ(gone->pixels, std::vector<std::uint8_t>(4, 0));

    // Near the left edge: the output starts at the frame's left edge.
    ActiveTextLayer edge = l;
    edge.center_x = 10;
    auto cut = warp::warp_run(*flat, edge, run(0, 5, 0, 20));
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->anchor_x, 10.0f + 1);
}

TEST_F(PerspectiveTest, TurnedTextKeepsItsInkAndAnchor) {
    ActiveTextLayer l = caption("Hello");
    l.runs = {run(0, 5, 0, 0)};
    auto flat = perspective_raster::rasterize(l, 1.0f);
    auto plain = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(flat && plain);
    // A group with no rotation is composited flat over an empty base.
    EXPECT_EQ(alpha_sum(*flat), alpha_sum(*plain));

    l.runs[0].rotation_y = 40;
    auto turned = perspective_raster::rasterize(l, 1.0f);
    ASSERT_TRUE(turned) << turned.error();
    // Foreshortened: fewer inked columns (the flat base keeps the canvas wide).
    EXPECT_LT(inked_columns(*turned), inked_columns(*plain) * 0.9);
    EXPECT_GT(alpha_sum(*turned), alpha_sum(*plain) / 3);
    EXPECT_LT(alpha_sum(*turned), alpha_sum(*plain));
}

TEST_F(PerspectiveTest, MixedGroupsAndClipComeLast) {
    ActiveTextLayer l = caption("AB");
    l.runs = {run(0, 1, 30, 0), run(1, 1, 0, 0)};
    auto both = perspective_raster::rasterize(l, 1.0f);
    ASSERT_TRUE(both) << both.error();
    types::caption::CaptionAssClip clip;
    clip.play_res_x = 384;
    clip.play_res_y = 288;
    // The whole script frame cut away.
    clip.shapes.push_back(types::caption::ClipRect{true, 0, 0, 384, 288});
    l.ass_clip = clip;
    auto clipped = perspective_raster::rasterize(l, 1.0f);
    ASSERT_TRUE(clipped) << clipped.error();
    EXPECT_GT(alpha_sum(*both), 0u);
    EXPECT_EQ(alpha_sum(*clipped), 0u);
}

}  // namespace
}  // namespace tavik::preview::text_raster::transformed
