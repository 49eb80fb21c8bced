#include "preview/text_raster/ass_drawing_metrics.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {
namespace {

// A run at script resolution 384 × 288 on a frame of the same size, 100 %.
TextRunSpec drawing_run(std::string drawing, std::int32_t level = 1, std::int32_t baseline_offset = 0) {
    TextRunSpec run;
    run.play_res_x = 384;
    run.play_res_y = 288;
    run.ass_drawing = types::caption::CaptionAssDrawing{
        .scale = level, .baseline_offset = baseline_offset, .drawing = std::move(drawing)};
    return run;
}

struct PlacementCase {
    std::string drawing;
    std::int32_t level;
    std::int32_t baseline_offset;
    double width;
    double ascent;
    double descent;
};

TEST(AssDrawingMetrics, MeasuresTheBoxOfTheCommandsThatDraw) {
    const std::string square = "m 0 0 l 100 0 100 100 0 100";
    const PlacementCase cases[] = {
        {square, 1, 0, 100, 100, 0},
        {square, 2, 0, 50, 50, 0},
        {square, 4, 0, 12.5, 12.5, 0},
        {square, 33, 0, 100 / std::ldexp(1.0, 32), 100 / std::ldexp(1.0, 32), 0},
        {square, 0, 0, 0, 0, 0},                        // level below 1: nothing
        {square, INT32_MAX, 0, 0, 0, 0},                // 2^(2^31 − 2) is infinite: no size, no fault
        {square, 1, 10, 100, 90, 10},                   // raised by its baseline offset
        {"l 10 10", 1, 0, 0, 0, 0},                     // no move: l is ignored, the box stays empty
        {"n 5 5 l 10 10", 1, 0, 0, 0, 0},               // an opening n voids the drawing
        {"m 0 0 b 10 0 20 0", 1, 0, 0, 0, 0},           // incomplete triple: only (0, 0)
        {"m 0 0 b 10 0 20 0 30 5", 1, 0, 30, 5, 0},     // a complete triple counts
        {"m 0 0 s 10 0 10", 1, 0, 0, 0, 0},             // s with one point leaves the box alone
        {"m 0 0 s 10 0 10 10 0 10 c", 1, 0, 10, 10, 0},
        {"m 0 0 l 10 0 x 10 10", 1, 0, 10, 0, 0},       // numbers after an invalid byte belong to nothing
        {"m 0 0 n 20 30", 1, 0, 20, 30, 0},
        {"m 0 0 p 40 40", 1, 0, 0, 0, 0},               // p needs more than 2 points taken
        {"m 0 0 0 10 10 10 p 40 40", 1, 0, 40, 40, 0},
    };
    for (const auto& c : cases) {
        const auto p = drawing_placement(drawing_run(c.drawing, c.level, c.baseline_offset), 384, 288);
        ASSERT_TRUE(p) << c.drawing;
        EXPECT_DOUBLE_EQ(p->width, c.width) << c.drawing << " level " << c.level;
        EXPECT_DOUBLE_EQ(p->ascent, c.ascent) << c.drawing << " level " << c.level;
        EXPECT_DOUBLE_EQ(p->descent, c.descent) << c.drawing << " level " << c.level;
    }
}

TEST(AssDrawingMetrics, FactorsFollowFrameScriptAndGlyphScale) {
    auto run = drawing_run("m -10 -20 l 30 40", 2);
    run.scale_x = 200;
    run.scale_y = 50;
    const auto p = drawing_placement(run, 1920, 1080);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->x_factor, 5.0 / 2 / 64 * 2);
    EXPECT_DOUBLE_EQ(p->y_factor, 3.75 / 2 / 64 * 0.5);
    EXPECT_DOUBLE_EQ(p->min_x, -10 * 64 * p->x_factor);
    EXPECT_DOUBLE_EQ(p->max_y, 40 * 64 * p->y_factor);
    EXPECT_DOUBLE_EQ(p->width, 40 * 5.0 / 2 * 2);

    // A resolution below 1 (or not a number) counts as 1.
    run.play_res_x = 0;
    run.play_res_y = std::nanf("");
    const auto q = drawing_placement(run, 10, 10);
    ASSERT_TRUE(q);
    EXPECT_DOUBLE_EQ(q->x_factor, 10.0 / 2 / 64 * 2);
    EXPECT_DOUBLE_EQ(q->y_factor, 10.0 / 2 / 64 * 0.5);

    EXPECT_FALSE(drawing_placement(TextRunSpec{}, 384, 288));
}

TEST(AssDrawingMetrics, ExtremeNumbersSaturateWithoutOverflow) {
    // Box edges at both ends of the 32-bit range: their difference needs 33
    // bits and is held to the largest 32-bit value.
    const auto p = drawing_placement(drawing_run("m -1e999 -1e999 l 1e999 1e999", 1, INT32_MAX), 384, 288);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->width, INT32_MAX / 64.0);
    EXPECT_DOUBLE_EQ(p->min_x, INT32_MIN / 64.0);
    EXPECT_DOUBLE_EQ(p->descent, double(INT32_MAX));  // baseline offset × 64 in 64-bit floats
    EXPECT_TRUE(std::isfinite(p->ascent));
}

}  // namespace
}  // namespace tavik::preview::text_raster
