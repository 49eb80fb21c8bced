// The geometric warps on GL against their CPU functions: corner pin, basic
// 3D, magnify, the slanted mirror and the stabiliser's corrections must give the CPU's codes exactly,
// on pictures full of edge codes and on an ffmpeg test picture.
#include "geometry_effects_gl.hpp"

#include "corner_pin_pixels.hpp"
#include "magnify_pixels.hpp"
#include "primaries_pixels.hpp"
#include "ultra_key_pixels.hpp"
#include "mlt-module/gl_support/gl_fixture.hpp"
#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tavik::module::test::make_op;
using tavik::module::test::max_difference;
using tavik::module::test::edge_image;
using tavik::module::test::lavfi_frame;
using tavik::module::test::run_plan_both;

tavik_gpu_op corner_pin(tavik_corner_pin_parameters block, uint32_t edge_repeat) {
    return make_op(tavik::module::kGpuOpKindCornerPin, tavik_corner_pin_op{block, edge_repeat});
}

tavik_gpu_op basic_3d(double tilt, double swivel, double distance, uint32_t highlight) {
    return make_op(tavik::module::kGpuOpKindBasic3d, tavik_basic_3d_parameters{tilt, swivel, distance, highlight});
}

tavik_gpu_op stabilizer(int32_t mode, tavik_corner_pin_parameters block, const std::vector<double>* grid, int32_t cols,
                        int32_t rows) {
    return make_op(tavik::module::kGpuOpKindWarpStabilizer,
                   tavik_warp_stabilizer_op{mode, block, grid != nullptr ? grid->data() : nullptr, cols, rows});
}

tavik_gpu_op mirror(double angle, double aspect) {
    return make_op(tavik::module::kGpuOpKindMirror, std::array<double, 2>{angle, aspect});
}

tavik_gpu_op magnify(double x, double y, double magnification, uint32_t shape, double size, double feather,
                     double aspect) {
    tavik_gpu_op op{};
    op.kind = tavik::module::kGpuOpKindMagnify;
    const tavik_magnify_parameters block{x, y, magnification, shape, size, feather};
    std::memcpy(op.parameters, &block, sizeof block);
    std::memcpy(op.parameters + sizeof block, &aspect, sizeof aspect);
    return op;
}

// A regular grid with its inner nodes pushed around (the border stays on
// the picture's edges, as a valid correction's does).
std::vector<double> bent_grid(int32_t cols, int32_t rows, double push) {
    std::vector<double> grid;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            double x = double(c) / (cols - 1);
            double y = double(r) / (rows - 1);
            if (c > 0 && c + 1 < cols && r > 0 && r + 1 < rows) {
                x += push * ((c + r) % 2 == 0 ? 1.0 : -0.7) / (cols - 1);
                y += push * ((c * 3 + r) % 3 == 0 ? -0.8 : 0.6) / (rows - 1);
            }
            grid.push_back(x);
            grid.push_back(y);
        }
    }
    return grid;
}

struct Picture {
    const char* name;
    std::vector<uint16_t> pixels;
    int width;
    int height;
};

std::vector<Picture> pictures() {
    std::vector<Picture> list;
    // Odd sizes: the warps' pixel centres and tile borders fall unevenly.
    list.push_back({"edge codes", edge_image(45, 37, 7), 45, 37});
    std::vector<uint16_t> frame = lavfi_frame("testsrc2", 64, 40);
    EXPECT_FALSE(frame.empty()) << "ffmpeg gave no test picture";
    if (!frame.empty()) {
        list.push_back({"testsrc2", std::move(frame), 64, 40});
    }
    return list;
}

TEST(GeometryEffectsGl, WarpsEqualTheirCpuFunctions) {
    const std::vector<double> mesh = bent_grid(5, 4, 0.3);
    ASSERT_EQ(tavik_warp_mesh_pixels_validate(mesh.data(), 5, 4), 0);
    ASSERT_EQ(tavik_warp_mesh_pixels_is_identity(mesh.data(), 5, 4), 0);
    const std::vector<double> fine_mesh = bent_grid(9, 7, 0.25);
    ASSERT_EQ(tavik_warp_mesh_pixels_validate(fine_mesh.data(), 9, 7), 0);
    const tavik_corner_pin_parameters perspective{0.1, 0.05, 0.93, 0.12, 0.02, 0.9, 0.8, 0.97};
    const tavik_corner_pin_parameters shifted{0.25, 0.1, 1.25, 0.1, 0.25, 1.1, 1.25, 1.1};
    const tavik_corner_pin_parameters outward{-0.3, -0.2, 1.4, 0.1, -0.1, 1.3, 1.2, 1.5};
    const tavik_corner_pin_parameters wide{-3.0, -2.0, 4.5, -1.5, -2.5, 3.0, 4.0, 3.5};
    struct Case {
        const char* name;
        tavik_gpu_op op;
    };
    const Case cases[] = {
        {"corner pin, perspective", corner_pin(perspective, 0)},
        {"corner pin, shifted (affine)", corner_pin(shifted, 0)},
        {"corner pin, corners outside the picture", corner_pin(outward, 0)},
        {"corner pin, edges repeated", corner_pin(perspective, 1)},
        {"basic 3D, tilted and swivelled", basic_3d(35.0, -50.0, 60.0, 0)},
        {"basic 3D, far away, back side", basic_3d(170.0, 20.0, 900.0, 0)},
        {"basic 3D, with its highlight", basic_3d(20.0, -15.0, 100.0, 1)},
        {"basic 3D, highlight near", basic_3d(24.0, -18.0, 10.0, 1)},
        {"stabiliser, projective in the wide range", stabilizer(0, wide, nullptr, 0, 0)},
        {"stabiliser, projective", stabilizer(0, perspective, nullptr, 0, 0)},
        {"mirror at 33 degrees", mirror(33.0, 1.0)},
        {"mirror at 135.5 degrees, wide pixels", mirror(135.5, 1.333)},
        {"mirror at 200 degrees, narrow pixels", mirror(200.0, 0.9)},
        {"mirror at 301 degrees", mirror(301.0, 1.0)},
        {"mirror just off a right angle", mirror(90.001, 1.0)},
        {"stabiliser, mesh", stabilizer(1, {}, &mesh, 5, 4)},
        {"stabiliser, fine mesh", stabilizer(1, {}, &fine_mesh, 9, 7)},
    };
    for (const Picture& picture : pictures()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(picture.name) + ": " + c.name);
            const auto outcome = run_plan_both({c.op}, picture.pixels, picture.width, picture.height);
            ASSERT_EQ(outcome.cpu_status, 0);
            ASSERT_EQ(outcome.gpu_status, 0);
            EXPECT_NE(outcome.cpu, picture.pixels) << "the case must change the picture";
            const int worst = max_difference(outcome.gpu, outcome.cpu);
            std::printf("[geometry] %s / %s: max difference %d\n", picture.name, c.name, worst);
            EXPECT_EQ(worst, 0);
        }
    }
}

// The square lens is exact; the round one measures its distance with a
// square root where the CPU calls hypot, so it may differ by one code.
TEST(GeometryEffectsGl, MagnifyFollowsTheCpu) {
    struct Case {
        const char* name;
        tavik_gpu_op op;
        int allowed;
    };
    const Case cases[] = {
        {"square lens", magnify(0.4, 0.55, 2.5, 1, 14.0, 0.0, 1.0), 0},
        {"square lens, soft edge, wide pixels", magnify(0.6, 0.4, 3.0, 1, 12.0, 5.5, 1.333), 0},
        {"round lens", magnify(0.5, 0.5, 2.0, 0, 15.0, 0.0, 1.0), 1},
        {"round lens, soft edge", magnify(0.3, 0.7, 4.0, 0, 16.0, 6.0, 0.9), 1},
        {"round lens at the corner", magnify(1.0, 0.0, 1.7, 0, 30.0, 3.0, 1.0), 1},
    };
    for (const Picture& picture : pictures()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(picture.name) + ": " + c.name);
            const auto outcome = run_plan_both({c.op}, picture.pixels, picture.width, picture.height);
            ASSERT_EQ(outcome.cpu_status, 0);
            ASSERT_EQ(outcome.gpu_status, 0);
            EXPECT_NE(outcome.cpu, picture.pixels) << "the case must change the picture";
            const int worst = max_difference(outcome.gpu, outcome.cpu);
            std::printf("[geometry] %s / magnify, %s: max difference %d\n", picture.name, c.name, worst);
            EXPECT_LE(worst, c.allowed);
        }
    }
}

// The uniform gamma's Y'CbCr round trip in double, exactly as the CPU's.
TEST(GeometryEffectsGl, PrimariesWithTheUniformGammaEqualTheCpu) {
    auto primaries = [](double gamma, std::array<double, 3> offsets, tavik_primaries_range red) {
        tavik_primaries_parameters block{};
        block.ranges[0] = red;
        block.ranges[1] = block.ranges[2] = {0.0, 1.0, 0.0, 1.0};
        block.gamma_mode = 1;
        block.gamma[0] = gamma;
        block.gamma[1] = 1.7;
        block.gamma[2] = 0.6;
        for (int c = 0; c < 3; ++c) block.offset[c] = offsets[c];
        return make_op(tavik::module::kGpuOpKindPrimaries, block);
    };
    struct Case {
        const char* name;
        tavik_gpu_op op;
    };
    const Case cases[] = {
        {"brighter luma", primaries(2.2, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 1.0})},
        {"darker luma, offsets", primaries(0.45, {0.1, -0.05, 0.2}, {0.0, 1.0, 0.0, 1.0})},
        {"with a red range", primaries(1.6, {0.0, 0.03, 0.0}, {0.1, 0.9, 0.05, 0.95})},
    };
    for (const Picture& picture : pictures()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(picture.name) + ": " + c.name);
            const auto outcome = run_plan_both({c.op}, picture.pixels, picture.width, picture.height);
            ASSERT_EQ(outcome.cpu_status, 0);
            ASSERT_EQ(outcome.gpu_status, 0);
            EXPECT_NE(outcome.cpu, picture.pixels) << "the case must change the picture";
            const int worst = max_difference(outcome.gpu, outcome.cpu);
            std::printf("[geometry] %s / primaries, %s: max difference %d\n", picture.name, c.name, worst);
            EXPECT_EQ(worst, 0);
        }
    }
}

// Every pass of the ultra key in integer doubles; its chroma distance is a
// square root where the CPU calls sqrt, so one code is allowed.
TEST(GeometryEffectsGl, UltraKeyFollowsTheCpu) {
    auto key = [](uint32_t output, double choke, double soften, double spill, double hue, double saturation) {
        tavik_ultra_key_parameters block{};
        block.key_red = 20;
        block.key_green = 190;
        block.key_blue = 40;
        block.output = output;
        block.setting = 0;
        block.transparency = 50.0;
        block.highlight = 20.0;
        block.shadow = 30.0;
        block.tolerance = 40.0;
        block.pedestal = 10.0;
        block.choke = choke;
        block.soften = soften;
        block.contrast = 15.0;
        block.midpoint = 50.0;
        block.desaturate = 25.0;
        block.spill_range = 50.0;
        block.spill = spill;
        block.luma = 50.0;
        block.saturation = saturation;
        block.hue = hue;
        block.luminance = 100.0;
        return make_op(tavik::module::kGpuOpKindUltraKey, block);
    };
    struct Case {
        const char* name;
        tavik_gpu_op op;
    };
    const Case cases[] = {
        {"composite", key(0, 0.0, 0.0, 0.0, 0.0, 100.0)},
        {"matte only, choked and softened", key(1, 30.0, 45.0, 0.0, 0.0, 100.0)},
        {"colour only, spill suppressed", key(2, 0.0, 0.0, 60.0, 0.0, 100.0)},
        {"composite, every step", key(0, 20.0, 35.0, 40.0, -30.0, 140.0)},
    };
    for (const Picture& picture : pictures()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(picture.name) + ": " + c.name);
            const auto outcome = run_plan_both({c.op}, picture.pixels, picture.width, picture.height);
            ASSERT_EQ(outcome.cpu_status, 0);
            ASSERT_EQ(outcome.gpu_status, 0);
            EXPECT_NE(outcome.cpu, picture.pixels) << "the case must change the picture";
            const int worst = max_difference(outcome.gpu, outcome.cpu);
            std::printf("[geometry] %s / ultra key, %s: max difference %d\n", picture.name, c.name, worst);
            EXPECT_LE(worst, 1);
        }
    }
}

// In a plan the warps hand their results on like every kernel: a chain of
// them (the basic 3D highlight with its own intermediate texture among
// them) and a posterize equals the CPU's chain.
TEST(GeometryEffectsGl, ChainsOfWarpsEqualTheCpu) {
    const std::vector<tavik_gpu_op> chain = {
        mirror(47.0, 1.0),
        basic_3d(20.0, -15.0, 100.0, 1),
        make_op(tavik::module::kGpuOpKindPosterize, int32_t{7}),
        corner_pin({0.05, 0.1, 0.9, 0.0, 0.1, 0.95, 1.0, 0.85}, 1),
        magnify(0.5, 0.45, 2.0, 1, 9.0, 2.0, 1.0),
    };
    const std::vector<uint16_t> source = edge_image(33, 29, 11);
    const auto outcome = run_plan_both(chain, source, 33, 29);
    ASSERT_EQ(outcome.cpu_status, 0);
    ASSERT_EQ(outcome.gpu_status, 0);
    EXPECT_NE(outcome.cpu, source);
    EXPECT_EQ(max_difference(outcome.gpu, outcome.cpu), 0);
}

// Quads the CPU renders fully transparent, and settings that change
// nothing, come out the same on the GPU.
TEST(GeometryEffectsGl, DegenerateAndIdentitySettingsMatchTheCpu) {
    const std::vector<double> regular = bent_grid(3, 3, 0.0);
    struct Case {
        const char* name;
        tavik_gpu_op op;
        bool transparent;
    };
    const Case cases[] = {
        {"two equal corners", corner_pin({0.2, 0.2, 0.2, 0.2, 0.1, 0.9, 0.9, 0.9}, 0), true},
        {"self-intersecting", corner_pin({0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0}, 0), true},
        {"card edge on", basic_3d(90.0, 0.0, 100.0, 0), true},
        {"whole turns", basic_3d(360.0, -720.0, 100.0, 0), false},
        {"identity mesh", stabilizer(1, {}, &regular, 3, 3), false},
        {"magnification 1", magnify(0.5, 0.5, 1.0, 0, 10.0, 2.0, 1.0), false},
    };
    const std::vector<uint16_t> source = edge_image(21, 17, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run_plan_both({c.op}, source, 21, 17);
        ASSERT_EQ(outcome.cpu_status, 0);
        ASSERT_EQ(outcome.gpu_status, 0);
        EXPECT_EQ(outcome.gpu, outcome.cpu);
        if (c.transparent) {
            EXPECT_TRUE(std::all_of(outcome.cpu.begin(), outcome.cpu.end(), [](uint16_t v) { return v == 0; }));
        } else {
            EXPECT_EQ(outcome.cpu, source);
        }
    }
}

// Settings the CPU refuses are refused here too: the plan stays on the CPU
// and the pixels are untouched.
TEST(GeometryEffectsGl, InvalidSettingsAreRefused) {
    const std::vector<double> folded = {0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0};
    const tavik_gpu_op cases[] = {
        corner_pin({0.0, 0.0, 2.5, 0.0, 0.0, 1.0, 1.0, 1.0}, 0),
        corner_pin({0.1, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0}, 2),
        stabilizer(1, {}, nullptr, 3, 3),
        stabilizer(1, {}, &folded, 2, 2),
        stabilizer(2, {0.1, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0}, nullptr, 0, 0),
        magnify(0.5, 0.5, 2.0, 2, 10.0, 0.0, 1.0),
        magnify(0.5, 0.5, 2.0, 0, 10.0, 0.0, 0.0),
    };
    std::vector<uint16_t> source = edge_image(16, 8, 5);
    tavik::module::test::GlHandle handle(tavik::module::test::ready_gl_context());
    for (const tavik_gpu_op& op : cases) {
        tavik_gpu_plan plan{};
        plan.rgba64 = source.data();
        plan.source_width = plan.output_width = 16;
        plan.source_height = plan.output_height = 8;
        plan.operation_count = 1;
        plan.operations[0] = op;
        std::vector<uint16_t> pixels(source.size(), 0x1234);
        const int status = tavik::run_gl_gpu_plan(handle.handle, plan, pixels.data());
        EXPECT_NE(status, 0);
        if (status == 1) {
            EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint16_t v) { return v == 0x1234; }));
        }
    }
}

} // namespace
