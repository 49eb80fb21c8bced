#include "mask_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

double blend_channel(int mode, double backdrop, double source) {
    const double b[3] = {backdrop, backdrop, backdrop};
    const double s[3] = {source, source, source};
    double r[3] = {};
    const tavik_blend_call call{mode, b, s, r};
    tavik_blend_rgb(&call);
    return r[0];
}

// ffmpeg's blend over every pair of 8-bit values widened to 16 bits (so its
// integer steps stay below our tolerance): x runs over the top input, y over
// the bottom one. Returns the first plane.
std::vector<uint16_t> ffmpeg_blend(const std::string& mode) {
    const auto path = scratch_dir() / ("blend_" + mode + ".raw");
    const std::string x = "nullsrc=s=256x256,format=gbrp16le,geq=r=X*257:g=X*257:b=X*257";
    const std::string y = "nullsrc=s=256x256,format=gbrp16le,geq=r=Y*257:g=Y*257:b=Y*257";
    const auto result = run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + x + "' -f lavfi -i '" + y +
                                    "' -filter_complex '[0][1]blend=all_mode=" + mode +
                                    "' -frames:v 1 -f rawvideo -pix_fmt gbrp16le '" + path.string() + "'");
    EXPECT_EQ(result.status, 0) << mode;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint16_t> plane(256 * 256);
    in.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size() * 2));
    if (!in) {
        plane.clear();
    }
    return plane;
}

TEST(BlendModes, SeparableModesMatchFfmpegBlend) {
    struct Case {
        int mode;
        const char* ffmpeg;
        bool top_is_backdrop; // which of ffmpeg's inputs plays the image below
    };
    const Case cases[] = {
        {1, "multiply", false}, {2, "screen", false},     {3, "overlay", true},     {4, "addition", false},
        {6, "hardlight", true}, {8, "linearlight", false}, {11, "lighten", false}, {13, "darken", false},       {16, "difference", false}, {17, "exclusion", false},
    };
    for (const Case& c : cases) {
        const auto peer = ffmpeg_blend(c.ffmpeg);
        ASSERT_EQ(peer.size(), 256u * 256u) << c.ffmpeg;
        double worst = 0.0;
        int wx = 0, wy = 0;
        for (int yv = 0; yv < 256; ++yv) {
            for (int xv = 0; xv < 256; ++xv) {
                const double top = xv / 255.0;
                const double bottom = yv / 255.0;
                const double ours = c.top_is_backdrop ? blend_channel(c.mode, top, bottom)
                                                      : blend_channel(c.mode, bottom, top);
                const double theirs = peer[static_cast<size_t>(yv) * 256 + xv] / 257.0;
                if (std::fabs(ours * 255.0 - theirs) > worst) { worst = std::fabs(ours * 255.0 - theirs); wx = xv; wy = yv; }
            }
        }
        EXPECT_LE(worst, 1.0) << c.ffmpeg << " at top " << wx << " bottom " << wy;
    }
}

// ffmpeg's dodge and burn follow other formulas; they are held to the
// worked values below.
TEST(BlendModes, WorkedValues) {
    EXPECT_DOUBLE_EQ(blend_channel(12, 0.25, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(blend_channel(14, 0.75, 0.5), 0.5);
    EXPECT_EQ(blend_channel(14, 0.5, 0.0), 0.0);
    EXPECT_EQ(blend_channel(10, 0.5, 0.49999), 0.0);
    EXPECT_EQ(blend_channel(10, 0.5, 0.5), 1.0);
    EXPECT_EQ(blend_channel(12, 0.3, 1.0), 1.0);
    EXPECT_EQ(blend_channel(12, 0.0, 1.0), 0.0);
    EXPECT_EQ(blend_channel(18, 0.2, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(blend_channel(5, 0.16, 0.75), 0.16 + 0.5 * (((16 * 0.16 - 12) * 0.16 + 4) * 0.16 - 0.16));
    EXPECT_DOUBLE_EQ(blend_channel(9, 0.9, 0.2), 0.4);
    EXPECT_DOUBLE_EQ(blend_channel(7, 0.5, 0.25), 0.0);
    EXPECT_EQ(blend_channel(0, 0.1, 0.7), 0.7);
    EXPECT_EQ(blend_channel(99, 0.1, 0.7), 0.7);

    // Luminosity of a grey source over red: red keeps its hue at the grey's
    // luminance, here within range so no clipping step applies.
    const double red[3] = {0.6, 0.2, 0.2};
    const double grey[3] = {0.5, 0.5, 0.5};
    double out[3] = {};
    tavik_blend_call call{22, red, grey, out};
    tavik_blend_rgb(&call);
    EXPECT_NEAR(0.299 * out[0] + 0.587 * out[1] + 0.114 * out[2], 0.5, 1e-12);
    EXPECT_NEAR(out[0] - out[1], 0.4, 1e-12);
    // Colour of grey onto anything: no saturation, the backdrop's luminance.
    call = {21, red, grey, out};
    tavik_blend_rgb(&call);
    const double lum = 0.299 * 0.6 + 0.587 * 0.2 + 0.114 * 0.2;
    EXPECT_NEAR(out[0], lum, 1e-12);
    EXPECT_NEAR(out[2], lum, 1e-12);
    // Saturation from a grey source flattens the backdrop to its luminance.
    call = {20, red, grey, out};
    tavik_blend_rgb(&call);
    EXPECT_NEAR(out[1], lum, 1e-12);
    // Hue: pure blue source over a bright backdrop clips above 1 and keeps Lum.
    const double white_ish[3] = {0.9, 0.95, 0.7};
    const double blue[3] = {0.0, 0.0, 1.0};
    call = {19, white_ish, blue, out};
    tavik_blend_rgb(&call);
    for (double v : out) {
        EXPECT_GE(v, -1e-12);
        EXPECT_LE(v, 1.0 + 1e-12);
    }
    EXPECT_NEAR(0.299 * out[0] + 0.587 * out[1] + 0.114 * out[2], 0.299 * 0.9 + 0.587 * 0.95 + 0.114 * 0.7, 1e-9);
}

TEST(MaskParse, FramesAndErrors) {
    tavik_mask_parsed parsed{};
    for (const char* empty : {"12", "12|", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(tavik_mask_parse_frame(empty, &parsed), 0);
        EXPECT_EQ(parsed.count, 0);
    }
    ASSERT_EQ(tavik_mask_parse_frame("0|0,0,0,1,0,0,0.5,0.5,0.25,0.25,0", &parsed), 0);
    ASSERT_EQ(parsed.count, 1);
    EXPECT_EQ(parsed.masks[0].shape, 0);
    EXPECT_DOUBLE_EQ(parsed.masks[0].c, 0.25);
    EXPECT_EQ(tavik_mask_validate(parsed.masks, parsed.count), 1);
    EXPECT_DOUBLE_EQ(tavik_mask_coverage(&parsed.masks[0], 0.5, 0.5, 100, 80), 1.0);
    EXPECT_DOUBLE_EQ(tavik_mask_coverage(&parsed.masks[0], 0.5 + 0.26, 0.5, 100, 80), 0.0);
    tavik_mask_parsed_close(&parsed);
    EXPECT_EQ(parsed.masks, nullptr);

    ASSERT_EQ(tavik_mask_parse_frame("3|2,0,0,1,0,0,0,0,0,0,3,0,0,1,0,0,1|1,1,2,0.5,2,1,0.1,0.1,0.2,0.2,0|", &parsed), 0);
    ASSERT_EQ(parsed.count, 2);
    EXPECT_EQ(parsed.masks[0].point_count, 3);
    EXPECT_DOUBLE_EQ(parsed.masks[0].points[2], 1.0);
    EXPECT_EQ(parsed.masks[1].blend, 2);
    tavik_mask_parsed_close(&parsed);

    // A two-point polygon parses but cannot be drawn.
    ASSERT_EQ(tavik_mask_parse_frame("0|2,0,0,1,0,0,0,0,0,0,2,0,0,1,1", &parsed), 0);
    EXPECT_EQ(tavik_mask_validate(parsed.masks, parsed.count), 0);
    tavik_mask_parsed_close(&parsed);

    const char* broken[] = {
        "0|0,0,0,1,0,0,0.5,0.5,0.25,0.25",        // ten numbers
        "0|3,0,0,1,0,0,0.5,0.5,0.25,0.25,0",      // shape out of range
        "0|0,0.5,0,1,0,0,0.5,0.5,0.25,0.25,0",    // inverted not integral
        "0|0,0,0,1,0,0,0.5,0.5,0.25,0.25,0,",     // comma after an empty vertex list
        "0|2,0,0,1,0,0,0,0,0,0,3,0,0,1,0",        // vertices missing
        "0|2,0,0,1,0,0,0,0,0,0,2,0,0,1,1,5",      // more vertices than counted
        "0|0,0,0,1,0,0,inf,0.5,0.25,0.25,0",      // not finite
        "0|0,0,0,1,0,0,0.5,0.5,0.25,0.25,0;",     // stray character
        "0|2,0,0,1,0,0,0,0,0,0,2147483647,0,0",   // a count the text cannot hold
    };
    for (const char* text : broken) {
        EXPECT_EQ(tavik_mask_parse_frame(text, &parsed), 1) << text;
        EXPECT_EQ(parsed.count, 0);
        EXPECT_EQ(parsed.masks, nullptr);
    }
}

TEST(MaskParse, FrameForPosition) {
    mlt_repository_for_tests();
    mlt_transition transition = mlt_transition_new();
    mlt_properties p = MLT_TRANSITION_PROPERTIES(transition);
    mlt_properties_set_int(p, "mask_frame_count", 3);
    mlt_properties_set(p, "mask_frame_0", "0|");
    mlt_properties_set(p, "mask_frame_1", "10|0,0,0,1,0,0,0.5,0.5,0.25,0.25,0");
    mlt_properties_set(p, "mask_frame_2", "20");
    EXPECT_STREQ(tavik_mask_frame_for_position(transition, 15), "10|0,0,0,1,0,0,0.5,0.5,0.25,0.25,0");
    EXPECT_STREQ(tavik_mask_frame_for_position(transition, 20), "20");
    EXPECT_STREQ(tavik_mask_frame_for_position(transition, 0), "0|");
    EXPECT_EQ(tavik_mask_frame_for_position(transition, -1), nullptr);
    mlt_properties_set(p, "mask_frame_1", "1x|");
    EXPECT_EQ(tavik_mask_frame_for_position(transition, 15), nullptr);
    mlt_transition_close(transition);
}

TEST(MaskCoverage, FeatherCombinationAndShapes) {
    tavik_mask ellipse{0, 0, 0, 1.0, 10.0, 0.0, 0.5, 0.5, 0.25, 0.25, 0, nullptr};
    // On the boundary a feather of 10 gives half coverage.
    EXPECT_NEAR(tavik_mask_coverage(&ellipse, 0.75, 0.5, 100, 100), 0.5, 1e-12);
    ellipse.inverted = 1;
    EXPECT_NEAR(tavik_mask_coverage(&ellipse, 0.75, 0.5, 100, 100), 0.5, 1e-12);
    EXPECT_NEAR(tavik_mask_coverage(&ellipse, 0.5, 0.5, 100, 100), 0.0, 1e-12);

    const tavik_mask full{1, 0, 0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0, nullptr};
    const tavik_mask twice[2] = {full, full};
    EXPECT_DOUBLE_EQ(tavik_mask_apply(twice, 2, 0.5, 0.5, 0.5, 64, 64), 1.0);
    tavik_mask subtract = full;
    subtract.blend = 1;
    EXPECT_DOUBLE_EQ(tavik_mask_apply(&subtract, 1, 0.5, 0.5, 0.5, 64, 64), 0.0);
    tavik_mask half = full;
    half.opacity = 0.5;
    half.blend = 2;
    const tavik_mask intersect[2] = {full, half};
    EXPECT_DOUBLE_EQ(tavik_mask_apply(intersect, 2, 0.8, 0.5, 0.5, 64, 64), 0.4);
    EXPECT_DOUBLE_EQ(tavik_mask_apply(nullptr, 0, 0.3, 0.5, 0.5, 64, 64), 0.3);

    // Expansion grows a rectangle by whole pixels.
    tavik_mask rect{1, 0, 0, 1.0, 0.0, 2.0, 0.25, 0.25, 0.5, 0.5, 0, nullptr};
    EXPECT_EQ(tavik_mask_coverage(&rect, 0.74 + 1.5 / 100, 0.5, 100, 100), 1.0);
    EXPECT_EQ(tavik_mask_coverage(&rect, 0.75 + 2.5 / 100, 0.5, 100, 100), 0.0);

    // A right triangle: inside negative, outside positive, distances in pixels.
    const double points[6] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
    const tavik_mask triangle{2, 0, 0, 1.0, 0.0, 0.0, 0, 0, 0, 0, 3, points};
    EXPECT_NEAR(tavik_mask_polygon_sdf(&triangle, 0.1, 0.2, 100, 100), -10.0, 1e-9);
    EXPECT_NEAR(tavik_mask_polygon_sdf(&triangle, 1.0, 1.0, 100, 100), std::sqrt(2.0) * 50.0, 1e-9);
    const tavik_mask degenerate{2, 0, 0, 1.0, 0.0, 0.0, 0, 0, 0, 0, 2, points};
    EXPECT_EQ(tavik_mask_polygon_sdf(&degenerate, 0.1, 0.1, 100, 100), 1e9);
}

TEST(MaskPlane, CoverageAndMatching) {
    const tavik_mask left_half{1, 0, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 0, nullptr};
    tavik_mask_plane* plane = tavik_mask_plane_new(4, 2, "k", &left_half, 1, 4.0, 2.0);
    ASSERT_NE(plane, nullptr);
    // A first subtract mask starts from 1: the left half is cut away.
    EXPECT_EQ(plane->coverage[0], 0.0f);
    EXPECT_EQ(plane->coverage[3], 1.0f);
    EXPECT_EQ(tavik_mask_plane_matches(plane, 4, 2, "k", 4.0, 2.0), 1);
    EXPECT_EQ(tavik_mask_plane_matches(plane, 4, 2, nullptr, 4.0, 2.0), 0);
    EXPECT_EQ(tavik_mask_plane_matches(plane, 4, 2, "k", 4.0, 2.5), 0);
    tavik_mask_plane_free(plane);
    EXPECT_EQ(tavik_mask_plane_new(4, 2, nullptr, &left_half, 0, 4.0, 2.0), nullptr);
    EXPECT_EQ(tavik_mask_plane_new(4, 2, nullptr, &left_half, 1, 0.0, 2.0), nullptr);
}

} // namespace
} // namespace tavik::module::test
