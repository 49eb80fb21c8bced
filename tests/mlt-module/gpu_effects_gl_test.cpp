// GPU plans on GL against the CPU: each kernel's result must equal the CPU
// function of its operation code for code, on pictures full of edge codes.
#include "gpu_effects_gl.hpp"

#include "adjustment_pixels.hpp"
#include "block_dissolve_pixels.hpp"
#include "channel_mixer_pixels.hpp"
#include "cineon_pixels.hpp"
#include "color_basic_pixels.hpp"
#include "color_key_pixels.hpp"
#include "color_pass_pixels.hpp"
#include "gaussian_blur_pixels.hpp"
#include "hsl_secondary_pixels.hpp"
#include "hue_sat_curves_pixels.hpp"
#include "color_tone_pixels.hpp"
#include "color_wheels_pixels.hpp"
#include "creative_pixels.hpp"
#include "drop_shadow_pixels.hpp"
#include "film_texture_pixels.hpp"
#include "four_color_gradient_pixels.hpp"
#include "frame_format_gl.hpp"
#include "lens_flare_pixels.hpp"
#include "levels_pixels.hpp"
#include "lighting_effects_pixels.hpp"
#include "lut_pixels.hpp"
#include "mlt-module/gl_support/gl_fixture.hpp"
#include "pixel_formats.hpp"
#include "primaries_pixels.hpp"
#include "rgb_curves_pixels.hpp"
#include "sharpen_pixels.hpp"
#include "timecode_pixels.hpp"
#include "tint_pixels.hpp"
#include "transition_pixels.hpp"
#include "track_matte_pixels.hpp"
#include "vignette_pixels.hpp"
#include "wave_pixels.hpp"
#include "working_space_pixels.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using tavik::module::test::make_op;
using tavik::module::test::max_difference;
using tavik::module::test::edge_image;
using tavik::module::test::GlHandle;
using tavik::module::test::ready_gl_context;

struct Orientation {
    int32_t width, height, rotation, flip;
};

// The plan's GPU result and its CPU result through each operation's own
// CPU function; false when the GPU declined.
struct Outcome {
    int gpu_status;
    std::vector<uint16_t> source;
    std::vector<uint16_t> gpu;
    std::vector<uint16_t> cpu;
};

Outcome run_both(const std::vector<tavik_gpu_op>& ops, int width, int height, uint32_t seed) {
    std::vector<uint16_t> source = edge_image(width, height, seed);
    tavik_gpu_plan plan{};
    plan.rgba64 = source.data();
    plan.source_width = width;
    plan.source_height = height;
    plan.operation_count = static_cast<int32_t>(ops.size());
    Outcome outcome;
    outcome.source = source;
    outcome.cpu = source;
    int w = width;
    int h = height;
    for (size_t i = 0; i < ops.size(); ++i) {
        plan.operations[i] = ops[i];
        EXPECT_EQ(tavik::module::apply_operation_cpu(ops[i], outcome.cpu.data(), &w, &h), 0);
    }
    plan.output_width = w;
    plan.output_height = h;
    outcome.gpu.assign(outcome.cpu.size(), 0xABCD);
    GlHandle handle(ready_gl_context());
    outcome.gpu_status = tavik::run_gl_gpu_plan(handle.handle, plan, outcome.gpu.data());
    return outcome;
}

tavik_levels_parameters levels_block(double in_black, double in_white, double gamma, double out_black,
                                     double out_white) {
    return {in_black, in_white, gamma, out_black, out_white};
}

// One table for every kind with a GL kernel; the measured maximum
// difference of each case is printed and must be 0.
TEST(GpuEffectsGl, EveryKernelEqualsItsCpuFunction) {
    struct Case {
        const char* name;
        std::vector<tavik_gpu_op> ops;
        int width;
        int height;
    };
    const std::array<tavik_levels_parameters, 3> one_levels = {levels_block(10, 240, 0.7, 5, 250),
                                                               levels_block(10, 240, 0.7, 5, 250),
                                                               levels_block(10, 240, 0.7, 5, 250)};
    const std::array<tavik_levels_parameters, 3> three_levels = {levels_block(0, 255, 1.0, 0, 255),
                                                                 levels_block(30, 200, 2.2, 0, 255),
                                                                 levels_block(0, 128, 0.4, 64, 192)};
    const tavik_cineon_parameters log_to_linear{0, 95.0, 0.0, 685.0, 1.0, 1.7, 0.5};
    const tavik_cineon_parameters linear_to_log{1, 95.0, 0.0, 685.0, 1.0, 1.0, 0.0};
    const tavik_color_tone_parameters tone{40.0, -25.0, 10.0, -60.0};
    using tavik::module::kGpuOpKindOrientation;
    auto curves = std::make_unique<tavik_rgb_curves>();
    for (int k = 0; k < 256; ++k) {
        const double x = k / 255.0;
        curves->master[k] = x * x * (3 - 2 * x);
        curves->red[k] = std::sqrt(x);
        curves->green[k] = 1.0 - x;
        curves->blue[k] = x * x;
    }
    tavik_rgb_curves_table* curves_table = tavik_rgb_curves_table_new(curves.get());
    ASSERT_NE(curves_table, nullptr);
    auto hue_sat = std::make_unique<tavik_hue_sat_curves>();
    tavik_hue_sat_curves_identity(hue_sat.get());
    for (int k = 0; k < 256; ++k) {
        hue_sat->hue_vs_sat[k] = 0.5f + 0.4f * static_cast<float>(std::sin(k / 40.0));
        hue_sat->hue_vs_hue[k] = 0.5f + 0.2f * static_cast<float>(std::cos(k / 25.0));
        hue_sat->luma_vs_sat[k] = k / 255.0f;
        hue_sat->sat_vs_sat[k] = 0.3f + 0.4f * (k / 255.0f);
    }
    tavik_hue_sat_curves_cube* hue_sat_cube = tavik_hue_sat_curves_cube_new(hue_sat.get());
    ASSERT_NE(hue_sat_cube, nullptr);
    std::vector<Case> cases = {
        {"posterize 2", {make_op(tavik::module::kGpuOpKindPosterize, int32_t{2})}, 37, 19},
        {"posterize 7", {make_op(tavik::module::kGpuOpKindPosterize, int32_t{7})}, 37, 19},
        {"posterize 256", {make_op(tavik::module::kGpuOpKindPosterize, int32_t{256})}, 37, 19},
        {"levels one table", {make_op(tavik::module::kGpuOpKindLevels, one_levels)}, 33, 17},
        {"levels three tables", {make_op(tavik::module::kGpuOpKindLevels, three_levels)}, 33, 17},
        {"cineon log to linear", {make_op(tavik::module::kGpuOpKindCineon, log_to_linear)}, 29, 9},
        {"cineon linear to log", {make_op(tavik::module::kGpuOpKindCineon, linear_to_log)}, 29, 9},
        {"color tone", {make_op(tavik::module::kGpuOpKindColorTone, tone)}, 31, 13},
        {"block dissolve 3 x 2 at 40%",
         {make_op(tavik::module::kGpuOpKindBlockDissolve, tavik_block_dissolve_parameters{3, 2, 40.0})}, 35, 11},
        {"block dissolve 4 x 4 at 5%",
         {make_op(tavik::module::kGpuOpKindBlockDissolve, tavik_block_dissolve_parameters{4, 4, 5.0})}, 64, 48},
        {"block dissolve complete",
         {make_op(tavik::module::kGpuOpKindBlockDissolve, tavik_block_dissolve_parameters{5, 7, 100.0})}, 12, 9},
        {"rgb curves", {make_op(tavik::module::kGpuOpKindRgbCurves, curves_table)}, 31, 13},
        {"hue/sat curves", {make_op(tavik::module::kGpuOpKindHueSatCurves, hue_sat_cube)}, 64, 40},
        {"mosaic 5 x 3 average", {make_op(tavik::module::kGpuOpKindMosaic, std::array<int32_t, 3>{5, 3, 0})}, 37, 19},
        {"mosaic 4 x 7 sharp", {make_op(tavik::module::kGpuOpKindMosaic, std::array<int32_t, 3>{4, 7, 1})}, 37, 19},
        {"mosaic more blocks than pixels",
         {make_op(tavik::module::kGpuOpKindMosaic, std::array<int32_t, 3>{50, 2, 0})}, 13, 9},
        {"find edges blend 0", {make_op(tavik::module::kGpuOpKindFindEdges, 0.0)}, 23, 9},
        {"find edges blend 0.37", {make_op(tavik::module::kGpuOpKindFindEdges, 0.37)}, 23, 9},
        {"find edges blend 0.99999", {make_op(tavik::module::kGpuOpKindFindEdges, 0.99999)}, 2, 2},
        {"gaussian blur sigma 0.8", {make_op(tavik::module::kGpuOpKindGaussianBlur, tavik_gaussian_blur_for_sigma(0.8))},
         41, 23},
        {"gaussian blur sigma 6", {make_op(tavik::module::kGpuOpKindGaussianBlur, tavik_gaussian_blur_for_sigma(6.0))},
         41, 23},
        {"gaussian blur sigma 2.3", {make_op(tavik::module::kGpuOpKindGaussianBlur, tavik_gaussian_blur_for_sigma(2.3))},
         160, 90},
        {"gaussian blur sigma 40", {make_op(tavik::module::kGpuOpKindGaussianBlur, tavik_gaussian_blur_for_sigma(40.0))},
         300, 3},
        {"tint amount 1", {make_op(tavik::module::kGpuOpKindTint, tavik_tint_parameters{0, 0, 0, 255, 255, 255, 1.0})},
         37, 19},
        {"tint amount 0.3", {make_op(tavik::module::kGpuOpKindTint, tavik_tint_parameters{20, 90, 3, 250, 17, 128, 0.3})},
         37, 19},
        {"tint amount 0.77, inverted",
         {make_op(tavik::module::kGpuOpKindTint, tavik_tint_parameters{255, 200, 255, 0, 1, 7, 0.77})}, 64, 40},
        {"channel mixer", {make_op(tavik::module::kGpuOpKindChannelMixer,
                                   tavik_channel_mixer_parameters{0.299, 0.587, 0.114})}, 64, 40},
        {"channel mixer with negatives", {make_op(tavik::module::kGpuOpKindChannelMixer,
                                                  tavik_channel_mixer_parameters{1.7, -0.35, -2.0})}, 64, 40},
        {"channel mixer of thirds", {make_op(tavik::module::kGpuOpKindChannelMixer,
                                             tavik_channel_mixer_parameters{1.0 / 3, 1.0 / 3, 1.0 / 3})}, 64, 40},
        {"color pass red 20%", {make_op(tavik::module::kGpuOpKindColorPass, tavik_color_pass_parameters{0.0, 20.0})}, 64, 40},
        {"color pass 200 degrees 33.3%",
         {make_op(tavik::module::kGpuOpKindColorPass, tavik_color_pass_parameters{200.0, 33.3})}, 64, 40},
        {"color pass 355 degrees 60%",
         {make_op(tavik::module::kGpuOpKindColorPass, tavik_color_pass_parameters{355.0, 60.0})}, 64, 40},
        {"wave 7 px, 1.5 periods", {make_op(tavik::module::kGpuOpKindWave, tavik_wave_parameters{7.0, 1.5})}, 48, 30},
        {"wave 200 px, 50 periods", {make_op(tavik::module::kGpuOpKindWave, tavik_wave_parameters{200.0, 50.0})}, 64, 20},
        {"wave 0.37 px", {make_op(tavik::module::kGpuOpKindWave, tavik_wave_parameters{0.37, 3.0})}, 33, 9},
        {"timecode centred", {make_op(tavik::module::kGpuOpKindTimecode,
                                      tavik_timecode_parameters{0, 0, 25, 1, 90061})}, 120, 40},
        {"timecode frames, top left, scale 2", {make_op(tavik::module::kGpuOpKindTimecode,
                                                        tavik_timecode_parameters{1, 1, 30000, 1001, 123456})}, 300, 230},
        {"timecode feet+frames, bottom right", {make_op(tavik::module::kGpuOpKindTimecode,
                                                        tavik_timecode_parameters{3, 8, 24, 1, 777})}, 200, 60},
        {"vignette darkening", {make_op(tavik::module::kGpuOpKindVignette,
                                        std::array<double, 5>{-0.8, 0.5, 0.3, 0.6, 1.0})}, 64, 40},
        {"vignette brightening, wide pixels", {make_op(tavik::module::kGpuOpKindVignette,
                                                       std::array<double, 5>{1.0, 0.05, 1.0, 0.0, 1.4})}, 64, 40},
        {"vignette round, tall pixels", {make_op(tavik::module::kGpuOpKindVignette,
                                                 std::array<double, 5>{0.4, 1.0, 0.0, 1.0, 0.7})}, 37, 50},
        {"sharpen linear 1.0", {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{1.0, 1, 709})}, 29, 11},
        {"sharpen linear 5.0", {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{5.0, 1, 709})}, 7, 3},
        {"sharpen display 0.35 (601)",
         {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{0.35, 0, 601})}, 29, 11},
        {"sharpen display 5.0 (709)",
         {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{5.0, 0, 709})}, 33, 2},
        {"sharpen display 2.5 (2020), 3 x 1",
         {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{2.5, 0, 2020})}, 3, 1},
    };
    for (double angle : {0.0, 90.0, 180.0, 270.0, 360.0}) {
        cases.push_back({"mirror at a right angle",
                         {make_op(tavik::module::kGpuOpKindMirror, std::array<double, 2>{angle, 1.0})}, 9, 7});
    }
    // Colour basic: display-encoded (decode, correct, threshold encode) and
    // linear; an identity is left alone as on the CPU.
    for (int32_t linear : {0, 1}) {
        cases.push_back({"color basic exposure, contrast, white balance",
                         {make_op(tavik::module::kGpuOpKindColorBasic,
                                  tavik_color_basic_parameters{0.1, 1.3, 0.7, 0.4, -0.3, 0.6, linear})},
                         67, 23});
        cases.push_back({"color basic darkening, desaturated",
                         {make_op(tavik::module::kGpuOpKindColorBasic,
                                  tavik_color_basic_parameters{-0.6, 0.4, 0.0, -1.0, 1.0, -2.5, linear})},
                         41, 17});
        cases.push_back({"color basic saturated, bright",
                         {make_op(tavik::module::kGpuOpKindColorBasic,
                                  tavik_color_basic_parameters{0.9, 2.0, 2.0, 0.0, 0.0, 4.0, linear})},
                         41, 17});
    }
    cases.push_back({"color basic identity, then posterize",
                     {make_op(tavik::module::kGpuOpKindColorBasic,
                              tavik_color_basic_parameters{0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0}),
                      make_op(tavik::module::kGpuOpKindPosterize, int32_t{5})},
                     19, 7});
    // Working space: each SDR transfer with and without a primaries change,
    // both outputs; PQ and HLG with every tone map and a few peaks.
    for (uint32_t transfer = 0; transfer <= 4; ++transfer) {
        for (uint32_t primaries : {0u, 3u}) {
            for (uint32_t linear : {0u, 1u}) {
                if (transfer == 2 && primaries == 0 && linear == 1) {
                    continue; // linear in, linear out: the identity
                }
                cases.push_back({"working space SDR",
                                 {make_op(tavik::module::kGpuOpKindWorkingSpace,
                                          tavik_working_space_parameters{primaries, transfer, 0, 100, linear})},
                                 67, 23});
            }
        }
    }
    for (uint32_t transfer : {5u, 6u}) {
        for (uint32_t tone_map = 0; tone_map <= 4; ++tone_map) {
            const int32_t peak = tone_map == 0 ? 100 : (tone_map % 2 == 0 ? 1000 : 4000);
            cases.push_back({"working space HDR",
                             {make_op(tavik::module::kGpuOpKindWorkingSpace,
                                      tavik_working_space_parameters{tone_map % 3 == 0 ? 4u : 1u, transfer, tone_map,
                                                                     peak, tone_map % 2})},
                             67, 23});
        }
    }
    // Colour wheels on display-encoded values (exact) and on linear ones,
    // whose decode is a power computed on the GPU (see below).
    const tavik_color_wheels_parameters wheels{20.0, 0.6, -0.2, 140.0, 0.3, 0.1, 260.0, 0.9, 0.4, 0};
    const tavik_color_wheels_parameters dark_wheels{359.0, 1.0, -1.0, 0.0, 0.0, 0.5, 180.0, 0.25, 1.0, 0};
    cases.push_back({"color wheels", {make_op(tavik::module::kGpuOpKindColorWheels, wheels)}, 67, 23});
    cases.push_back({"color wheels at the extremes", {make_op(tavik::module::kGpuOpKindColorWheels, dark_wheels)}, 67, 23});
    // Lens flare: each lens type, a square and a wide pixel aspect.
    struct LensFlareOp {
        tavik_lens_flare_parameters block;
        double aspect;
    };
    cases.push_back({"lens flare type 0", {make_op(tavik::module::kGpuOpKindLensFlare,
                                                   LensFlareOp{{0.3, 0.4, 120.0, 0}, 1.0})}, 96, 54});
    cases.push_back({"lens flare type 1, wide pixels", {make_op(tavik::module::kGpuOpKindLensFlare,
                                                                LensFlareOp{{0.7, 0.2, 300.0, 1}, 1.333})}, 96, 54});
    cases.push_back({"lens flare type 2, corner", {make_op(tavik::module::kGpuOpKindLensFlare,
                                                           LensFlareOp{{0.0, 1.0, 45.0, 2}, 0.9})}, 80, 80});
    // Creative look: fade and vibrance alone, with the unsharp mask, with
    // the split tint on display-encoded and on linear values.
    cases.push_back({"creative fade, vibrance, saturation",
                     {make_op(tavik::module::kGpuOpKindCreative,
                              tavik_creative_parameters{0.6, 0.0, 0.8, 1.3, 0.0, 0.0, 0.0, 0.0, 0})}, 67, 23});
    cases.push_back({"creative negative vibrance, sharpen",
                     {make_op(tavik::module::kGpuOpKindCreative,
                              tavik_creative_parameters{0.2, 1.5, -0.7, 0.9, 0.0, 0.0, 0.0, 0.0, 0})}, 67, 23});
    for (int32_t linear : {0, 1}) {
        cases.push_back({"creative split tint",
                         {make_op(tavik::module::kGpuOpKindCreative,
                                  tavik_creative_parameters{0.0, 0.0, 0.3, 1.0, 200.0, 0.4, 40.0, 0.3, linear})},
                         67, 23});
        cases.push_back({"creative everything",
                         {make_op(tavik::module::kGpuOpKindCreative,
                                  tavik_creative_parameters{1.0, 3.0, 1.0, 2.0, 10.0, 1.0, 300.0, 1.0, linear})},
                         67, 23});
    }
    // HSL secondary: a plain selection, one cleaned by the median, by the
    // blur, and by both; a wrap-around hue and a full-range selection.
    const auto hsl = [](double denoise, double blur, double hue_center, double hue_shift) {
        return tavik_hsl_secondary_parameters{hue_center, 90.0, 40.0, 50.0, 80.0, 30.0, 50.0, 90.0, 20.0,
                                              denoise,    blur, hue_shift, 35.0, -20.0};
    };
    cases.push_back({"hsl secondary", {make_op(tavik::module::kGpuOpKindHslSecondary, hsl(0, 0, 120, 40))}, 67, 23});
    cases.push_back({"hsl secondary, median", {make_op(tavik::module::kGpuOpKindHslSecondary, hsl(60, 0, 200, -90))}, 67, 23});
    cases.push_back({"hsl secondary, blur", {make_op(tavik::module::kGpuOpKindHslSecondary, hsl(0, 45, 350, 180))}, 67, 23});
    cases.push_back({"hsl secondary, median and blur",
                     {make_op(tavik::module::kGpuOpKindHslSecondary, hsl(100, 100, 10, -180))}, 67, 23});
    cases.push_back({"hsl secondary, everything selected",
                     {make_op(tavik::module::kGpuOpKindHslSecondary,
                              tavik_hsl_secondary_parameters{180.0, 360.0, 0.0, 50.0, 100.0, 0.0, 50.0, 100.0, 0.0,
                                                             0.0, 0.0, 17.0, -100.0, 100.0})}, 67, 23});
    // Primaries without the uniform gamma: ranges, per-channel gammas and
    // offsets as one composed table each.
    tavik_primaries_parameters primaries{};
    primaries.ranges[0] = {0.1, 0.9, 0.0, 1.0};
    primaries.ranges[1] = {0.0, 1.0, 0.2, 0.8};
    primaries.ranges[2] = {0.3, 0.6, 0.1, 0.95};
    primaries.gamma_mode = 2;
    primaries.gamma[0] = 1.8;
    primaries.gamma[1] = 0.6;
    primaries.gamma[2] = 1.0;
    primaries.offset[0] = 0.1;
    primaries.offset[1] = -0.3;
    primaries.offset[2] = 0.0;
    cases.push_back({"primaries, per-channel gamma", {make_op(tavik::module::kGpuOpKindPrimaries, primaries)}, 67, 23});
    primaries.gamma_mode = 0;
    cases.push_back({"primaries, ranges and offsets", {make_op(tavik::module::kGpuOpKindPrimaries, primaries)}, 67, 23});
    // Colour key: a hard key, thinned either way, feathered by whole pixels
    // (integer tent weights: exact sums).
    cases.push_back({"color key hard", {make_op(tavik::module::kGpuOpKindColorKey,
                                                tavik_color_key_parameters{255, 255, 255, 30.0, 0.0, 0.0})}, 67, 23});
    cases.push_back({"color key thinned, feathered 3", {make_op(tavik::module::kGpuOpKindColorKey,
                                                                tavik_color_key_parameters{0, 0, 0, 45.0, 0.6, 3.0})}, 67, 23});
    cases.push_back({"color key grown, feathered 10", {make_op(tavik::module::kGpuOpKindColorKey,
                                                               tavik_color_key_parameters{128, 0, 255, 80.0, -1.0, 10.0})}, 67, 23});
    // Every target from display-encoded and from linear input; linear Rec.709
    // from linear input is the identity and proves nothing.
    for (int32_t target = 0; target <= 5; ++target) {
        for (int32_t linear : {0, 1}) {
            if (target != 3 || linear == 0) {
                cases.push_back({"display transform",
                                 {make_op(tavik::module::kGpuOpKindDisplayTransform, std::array<int32_t, 2>{target, linear})},
                                 67, 23});
            }
        }
    }
    for (int rotation : {0, 90, 180, 270}) {
        for (int flip : {0, 1}) {
            cases.push_back({"orientation", {make_op(kGpuOpKindOrientation, Orientation{21, 10, rotation, flip})}, 21,
                             10});
        }
    }
    const tavik_gpu_op tint = make_op(tavik::module::kGpuOpKindTint, tavik_tint_parameters{20, 90, 3, 250, 17, 128, 0.6});
    cases.push_back({"tint, levels (one fused pass)", {tint, make_op(tavik::module::kGpuOpKindLevels, three_levels)}, 45, 21});
    cases.push_back({"levels, tint", {make_op(tavik::module::kGpuOpKindLevels, one_levels), tint}, 45, 21});
    cases.push_back({"sharpen display, tint, levels (one fused pass)",
                     {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{2.0, 0, 709}), tint,
                      make_op(tavik::module::kGpuOpKindLevels, three_levels)},
                     45, 21});
    cases.push_back({"sharpen linear, tint, levels",
                     {make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{2.0, 1, 601}), tint,
                      make_op(tavik::module::kGpuOpKindLevels, one_levels)},
                     45, 21});
    // A chain whose size turns half way: the steps after it run at 10 x 21.
    cases.push_back({"posterize, orientation 90, levels, color tone",
                     {make_op(tavik::module::kGpuOpKindPosterize, int32_t{9}),
                      make_op(kGpuOpKindOrientation, Orientation{21, 10, 90, 1}),
                      make_op(tavik::module::kGpuOpKindLevels, three_levels),
                      make_op(tavik::module::kGpuOpKindColorTone, tone)},
                     21, 10});
    // A 1080p chain: grid sizes, tables and scratch at a real frame size.
    cases.push_back({"1080p blur, mosaic, sharpen, wave",
                     {make_op(tavik::module::kGpuOpKindGaussianBlur, tavik_gaussian_blur_for_sigma(3.0)),
                      make_op(tavik::module::kGpuOpKindMosaic, std::array<int32_t, 3>{40, 30, 0}),
                      make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{1.0, 0, 709}),
                      make_op(tavik::module::kGpuOpKindWave, tavik_wave_parameters{20.0, 2.0})},
                     1920, 1080});
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const Outcome outcome = run_both(c.ops, c.width, c.height, seed++);
        ASSERT_EQ(outcome.gpu_status, 0) << c.name;
        const int difference = max_difference(outcome.gpu, outcome.cpu);
        std::printf("[ parity ] %-46s max difference %d\n", c.name, difference);
        EXPECT_EQ(difference, 0) << c.name;
        // Equal pictures prove nothing when the operation left them alone.
        const bool upright = c.ops.size() == 1 && c.ops[0].kind == kGpuOpKindOrientation &&
                             std::memcmp(c.ops[0].parameters + 8, "\0\0\0\0\0\0\0\0", 8) == 0;
        EXPECT_NE(outcome.cpu == outcome.source, !upright) << c.name;
    }
    tavik_rgb_curves_table_release(curves_table);
    tavik_hue_sat_curves_cube_release(hue_sat_cube);
}

tavik_gpu_op film_op(int mode, double amount, int radius, double threshold, int frame) {
    return make_op(tavik::module::kGpuOpKindFilm, tavik_film_metal_parameters{mode, amount, radius, threshold, frame});
}

// Kernels that compute a power per pixel, or work in single precision
// where the CPU works in double (the film texture, LUTs), may differ by one
// 16-bit code; each case's measured maximum is printed.
TEST(GpuEffectsGl, KernelsOutsideExactArithmeticStayWithinOneCode) {
    struct Case {
        const char* name;
        std::vector<tavik_gpu_op> ops;
    };
    const Case cases[] = {
        {"film grain 0.3", {film_op(0, 0.3, 0, 0.0, 7)}},
        {"film grain 1.0, another frame", {film_op(0, 1.0, 0, 0.0, 123456)}},
        {"film glow radius 3 (full size)", {film_op(1, 1.0, 3, 0.4, 0)}},
        {"film glow radius 7 (half size)", {film_op(1, 2.0, 7, 0.2, 0)}},
        {"film glow radius 60 (quarter size)", {film_op(1, 0.6, 60, 0.0, 0)}},
        {"film glow then grain (one last pass)", {film_op(1, 1.5, 9, 0.3, 0), film_op(0, 0.2, 0, 0.0, 99)}},
        {"film grain then glow", {film_op(0, 0.2, 0, 0.0, 99), film_op(1, 1.5, 9, 0.3, 0)}},
        {"color wheels on linear light",
         {make_op(tavik::module::kGpuOpKindColorWheels,
                  tavik_color_wheels_parameters{20.0, 0.6, -0.2, 140.0, 0.3, 0.1, 260.0, 0.9, 0.4, 1})}},
        {"color wheels on linear light at the extremes",
         {make_op(tavik::module::kGpuOpKindColorWheels,
                  tavik_color_wheels_parameters{359.0, 1.0, -1.0, 0.0, 0.0, 0.5, 180.0, 0.25, 1.0, 1})}},
    };
    // LUTs: a 17-point cube with a domain beyond 0 ... 1, and a 1D table.
    std::vector<float> cube(17 * 17 * 17 * 3);
    for (size_t i = 0; i < cube.size() / 3; ++i) {
        const float r = static_cast<float>(i % 17) / 16.0f;
        const float g = static_cast<float>((i / 17) % 17) / 16.0f;
        const float b = static_cast<float>(i / 289) / 16.0f;
        cube[i * 3] = 0.8f * r + 0.2f * g * b;
        cube[i * 3 + 1] = g * g;
        cube[i * 3 + 2] = 1.0f - 0.5f * b + 0.1f * r;
    }
    const float cube_min[3] = {-0.1f, 0.0f, 0.0f};
    const float cube_max[3] = {1.0f, 1.2f, 1.0f};
    std::vector<float> ramp(1024 * 3);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = std::sqrt(static_cast<float>(i / 3) / 1023.0f) * (1.0f - 0.1f * static_cast<float>(i % 3));
    }
    const float unit_min[3] = {0.0f, 0.0f, 0.0f};
    const float unit_max[3] = {1.0f, 1.0f, 1.0f};
    std::unique_ptr<tavik_lut, void (*)(tavik_lut*)> lut3(tavik_lut_new(3, 17, cube_min, cube_max, cube.data()),
                                                          tavik_lut_release);
    std::unique_ptr<tavik_lut, void (*)(tavik_lut*)> lut1(tavik_lut_new(1, 1024, unit_min, unit_max, ramp.data()),
                                                          tavik_lut_release);
    ASSERT_NE(lut3, nullptr);
    ASSERT_NE(lut1, nullptr);
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Four-colour gradient (normal mode), with and without jitter; the
    // aspect rides at the end of the parameter bytes.
    const auto gradient = [](double jitter, double opacity, double aspect) {
        tavik_four_color_gradient_parameters block{{0.1, 0.9, 0.2, 0.7},
                                                   {0.1, 0.2, 0.8, 0.95},
                                                   {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 240, 20}},
                                                   40.0,
                                                   jitter,
                                                   opacity,
                                                   0};
        tavik_gpu_op op = make_op(tavik::module::kGpuOpKindFourColorGradient, block);
        std::memcpy(op.parameters + sizeof op.parameters - sizeof aspect, &aspect, sizeof aspect);
        return op;
    };
    all.push_back({"four-colour gradient", {gradient(0.0, 70.0, 1.0)}});
    all.push_back({"four-colour gradient, jitter, wide pixels", {gradient(60.0, 100.0, 1.333)}});
    // Lighting: spot (rotated, wide pixels), omni and uniform light.
    const auto lighting = [](int32_t type, double angle, double aspect) {
        return tavik_lighting_effects_parameters{type, 0.4, 0.6, 80.0, 255, 200, 150, angle, 0.7, 40, 60, 80, 30.0,
                                                 aspect};
    };
    all.push_back({"lighting spot", {make_op(tavik::module::kGpuOpKindLightingEffects, lighting(0, 30.0, 1.333))}});
    all.push_back({"lighting omni", {make_op(tavik::module::kGpuOpKindLightingEffects, lighting(1, 0.0, 1.0))}});
    all.push_back({"lighting uniform", {make_op(tavik::module::kGpuOpKindLightingEffects, lighting(2, 0.0, 0.9))}});
    // Drop shadow: whole-pixel softness (exact blur sums), fractional
    // softness and offsets, no blur, and the shadow alone.
    all.push_back({"drop shadow softness 4", {make_op(tavik::module::kGpuOpKindDropShadow,
                                                      tavik_drop_shadow_parameters{135.0, 6.0, 4.0, 80.0, 10, 20, 30, 0, 0})}});
    all.push_back({"drop shadow softness 2.6, 37 degrees", {make_op(tavik::module::kGpuOpKindDropShadow,
                                                                    tavik_drop_shadow_parameters{37.0, 3.3, 2.6, 100.0, 200, 0, 90, 0, 0})}});
    all.push_back({"drop shadow without blur", {make_op(tavik::module::kGpuOpKindDropShadow,
                                                        tavik_drop_shadow_parameters{270.0, 2.5, 0.0, 60.0, 0, 0, 0, 0, 0})}});
    all.push_back({"drop shadow alone, softness 12", {make_op(tavik::module::kGpuOpKindDropShadow,
                                                              tavik_drop_shadow_parameters{0.0, 10.0, 12.0, 70.0, 255, 128, 0, 0, 1})}});
    all.push_back({"color key feathered 2.5 (tent in single precision)",
                   {make_op(tavik::module::kGpuOpKindColorKey, tavik_color_key_parameters{0, 0, 0, 45.0, 0.3, 2.5})}});
    all.push_back({"3D LUT, 17 points", {make_op(tavik::module::kGpuOpKindLut, static_cast<const tavik_lut*>(lut3.get()))}});
    all.push_back({"1D LUT, 1024 entries", {make_op(tavik::module::kGpuOpKindLut, static_cast<const tavik_lut*>(lut1.get()))}});
    uint32_t seed = 101;
    for (const Case& c : all) {
        const Outcome outcome = run_both(c.ops, 256, 64, seed++);
        ASSERT_EQ(outcome.gpu_status, 0) << c.name;
        const int difference = max_difference(outcome.gpu, outcome.cpu);
        std::printf("[ parity ] %-46s max difference %d\n", c.name, difference);
        EXPECT_LE(difference, 1) << c.name;
        EXPECT_NE(outcome.cpu, outcome.source) << c.name;
    }
}

// The matte comes from the filter's holder, which begins with the matte
// image: the CPU reference is the row kernel on the same image.
TEST(GpuEffectsGl, TrackMatteEqualsTheCpuRows) {
    struct TrackMatteOp {
        tavik_track_matte_parameters block;
        const tavik_track_matte_image* matte;
    };
    const int width = 45;
    const int height = 21;
    const std::vector<uint16_t> larger = edge_image(60, 30, 77);
    const std::vector<uint16_t> smaller = edge_image(30, 11, 78);
    const tavik_track_matte_image mattes[] = {{larger.data(), 60, 30}, {smaller.data(), 30, 11}, {nullptr, 0, 0}};
    GlHandle handle(ready_gl_context());
    uint32_t seed = 200;
    for (const tavik_track_matte_image& matte : mattes) {
        for (uint32_t mode : {0u, 1u}) {
            for (uint32_t reverse : {0u, 1u}) {
                const TrackMatteOp parameters{{mode, reverse}, &matte};
                std::vector<uint16_t> source = edge_image(width, height, seed++);
                std::vector<uint16_t> cpu = source;
                ASSERT_EQ(tavik_track_matte_rgba64_rows(cpu.data(), width, height, width * 8, matte.pixels,
                                                        matte.width, matte.height, matte.width * 8,
                                                        tavik::module::track_matte_rows(0, height), &parameters.block),
                          0);
                tavik_gpu_plan plan{};
                plan.rgba64 = source.data();
                plan.source_width = plan.output_width = width;
                plan.source_height = plan.output_height = height;
                plan.operation_count = 1;
                plan.operations[0] = make_op(tavik::module::kGpuOpKindTrackMatte, parameters);
                std::vector<uint16_t> gpu(cpu.size(), 0xABCD);
                ASSERT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, gpu.data()), 0);
                const int difference = max_difference(gpu, cpu);
                std::printf("[ parity ] track matte %dx%d mode %u reverse %u max difference %d\n", matte.width,
                            matte.height, mode, reverse, difference);
                EXPECT_EQ(difference, 0);
                // No matte, inverted, is full coverage: the picture stays.
                EXPECT_EQ(cpu == source, matte.width == 0 && reverse == 1);
            }
        }
    }
}

// Every transition kind at its endpoints and in between, B from pixels:
// the kernel works in single precision where the CPU works in double.
TEST(GpuEffectsGl, TransitionsFollowTheCpu) {
    const int width = 61;
    const int height = 35;
    const std::vector<uint16_t> second = edge_image(width, height, 999);
    int worst_overall = 0;
    for (int kind = 1; kind <= 38; ++kind) {
        int worst = 0;
        size_t differing = 0;
        for (double progress : {0.0, 0.2, 0.5, 0.73, 1.0}) {
            tavik_gpu_transition_op t{};
            t.kind = kind;
            t.progress = progress;
            t.width = width;
            t.height = height;
            t.second_pixels = second.data();
            const Outcome outcome = run_both({make_op(tavik::module::kGpuOpKindTransition, t)}, width, height,
                                             static_cast<uint32_t>(kind * 10 + progress * 5));
            ASSERT_EQ(outcome.gpu_status, 0) << kind;
            worst = std::max(worst, max_difference(outcome.gpu, outcome.cpu));
            for (size_t i = 0; i < outcome.gpu.size(); ++i) {
                differing += outcome.gpu[i] != outcome.cpu[i] ? 1 : 0;
            }
        }
        std::printf("[ parity ] transition kind %2d max difference %d (%zu codes differ)\n", kind, worst, differing);
        worst_overall = std::max(worst_overall, worst);
    }
    EXPECT_LE(worst_overall, 1);

    // A plan of three effects around a transition whose B is a nested plan
    // of its own (its source and two effects), on the GPU in one frame.
    std::vector<uint16_t> nested_source = second;
    auto nested = std::make_unique<tavik_gpu_plan>();
    nested->rgba64 = nested_source.data();
    nested->source_width = nested->output_width = width;
    nested->source_height = nested->output_height = height;
    nested->operation_count = 2;
    nested->operations[0] = make_op(tavik::module::kGpuOpKindPosterize, int32_t{6});
    nested->operations[1] = make_op(tavik::module::kGpuOpKindMirror, std::array<double, 2>{90.0, 1.0});
    for (int kind : {37, 12, 5}) {
        tavik_gpu_transition_op t{};
        t.kind = kind;
        t.progress = 0.45;
        t.width = width;
        t.height = height;
        t.nested_plan = nested.get();
        const Outcome outcome = run_both({make_op(tavik::module::kGpuOpKindColorTone,
                                                  tavik_color_tone_parameters{40.0, -25.0, 10.0, -60.0}),
                                          make_op(tavik::module::kGpuOpKindTransition, t),
                                          make_op(tavik::module::kGpuOpKindPosterize, int32_t{40})},
                                         width, height, 4242);
        ASSERT_EQ(outcome.gpu_status, 0) << kind;
        const int difference = max_difference(outcome.gpu, outcome.cpu);
        std::printf("[ parity ] plan with a nested transition (kind %d) max difference %d\n", kind, difference);
        // A one-code difference before the posterize may move a bucket.
        EXPECT_LE(difference, kind == 12 ? 0 : 65535 / 39 + 1) << kind;
        EXPECT_EQ(nested_source, second); // the nested source is not written
    }
}

// An adjustment layer in one plan: the snapshot of the picture below, two
// effects, and the mix back over the snapshot (or over a backdrop handed
// in) by opacity and mask. The mix is carried in float pairs.
TEST(GpuEffectsGl, AdjustmentLayersMixAsTheCpuDoes) {
    const int width = 53;
    const int height = 29;
    std::vector<float> mask(size_t{width} * height);
    for (size_t i = 0; i < mask.size(); ++i) {
        const float values[] = {-0.5f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f, 0.3333f};
        mask[i] = i % 3 == 0 ? values[i % 8] : static_cast<float>(i % 97) / 96.0f;
    }
    const std::vector<uint16_t> below = edge_image(width, height, 555);
    struct Case {
        const char* name;
        double opacity;
        bool masked;
        bool snapshot;
    };
    const Case cases[] = {
        {"snapshot, opacity 0.6", 0.6, false, true},
        {"snapshot, opacity 0.5, masked", 0.5, true, true},
        {"snapshot, opacity 1, masked", 1.0, true, true},
        {"backdrop, opacity 0.37", 0.37, false, false},
        {"backdrop, opacity 2 (clamped), masked", 2.0, true, false},
    };
    for (const Case& c : cases) {
        auto* snapshot = static_cast<tavik_adjustment_snapshot*>(std::calloc(1, sizeof(tavik_adjustment_snapshot)));
        ASSERT_NE(snapshot, nullptr);
        tavik_adjustment_blend blend{};
        blend.opacity = c.opacity;
        blend.blend_mode = 0;
        blend.snapshot = c.snapshot ? snapshot : nullptr;
        blend.backdrop = c.snapshot ? nullptr : below.data();
        blend.width = width;
        blend.height = height;
        blend.mask = c.masked ? mask.data() : nullptr;
        std::vector<tavik_gpu_op> ops;
        if (c.snapshot) {
            ops.push_back(make_op(tavik::module::kGpuOpKindAdjustmentSource, snapshot));
        }
        ops.push_back(make_op(tavik::module::kGpuOpKindPosterize, int32_t{5}));
        ops.push_back(make_op(tavik::module::kGpuOpKindColorTone, tavik_color_tone_parameters{40.0, -25.0, 10.0, -60.0}));
        ops.push_back(make_op(tavik::module::kGpuOpKindAdjustmentMix, &blend));
        const Outcome outcome = run_both(ops, width, height, 556);
        ASSERT_EQ(outcome.gpu_status, 0) << c.name;
        const int difference = max_difference(outcome.gpu, outcome.cpu);
        std::printf("[ parity ] adjustment %-36s max difference %d\n", c.name, difference);
        EXPECT_LE(difference, 1) << c.name;
        EXPECT_NE(outcome.cpu, outcome.source) << c.name;
        // A mode outside the 23 stays on the CPU.
        blend.blend_mode = 23;
        tavik_gpu_plan plan{};
        plan.rgba64 = const_cast<uint16_t*>(outcome.source.data());
        plan.source_width = plan.output_width = width;
        plan.source_height = plan.output_height = height;
        plan.operation_count = static_cast<int32_t>(ops.size());
        std::copy(ops.begin(), ops.end(), plan.operations);
        std::vector<uint16_t> untouched(outcome.source.size(), 7);
        GlHandle handle(ready_gl_context());
        EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, untouched.data()), 1);
        std::free(snapshot->pixels);
        std::free(snapshot);
    }
}

// Every blend mode of the adjustment mix (from the snapshot, masked and
// unmasked) and of the four-colour gradient, against the CPU on edge codes;
// the worst difference per mode is printed.
TEST(GpuEffectsGl, BlendModesFollowTheCpu) {
    const int width = 61;
    const int height = 23;
    std::vector<float> mask(size_t{width} * height);
    for (size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<float>(i % 11) / 10.0f;
    }
    for (int mode = 0; mode <= 22; ++mode) {
        int worst = 0;
        for (const bool masked : {false, true}) {
            auto* snapshot = static_cast<tavik_adjustment_snapshot*>(std::calloc(1, sizeof(tavik_adjustment_snapshot)));
            ASSERT_NE(snapshot, nullptr);
            tavik_adjustment_blend blend{};
            blend.opacity = masked ? 1.0 : 0.7;
            blend.blend_mode = mode;
            blend.snapshot = snapshot;
            blend.width = width;
            blend.height = height;
            blend.mask = masked ? mask.data() : nullptr;
            // Posterize keeps the edge codes' extremes; the colour tone moves
            // the rest, so both inputs of the blend are rich.
            const std::vector<tavik_gpu_op> ops = {
                make_op(tavik::module::kGpuOpKindAdjustmentSource, snapshot),
                make_op(tavik::module::kGpuOpKindPosterize, int32_t{7}),
                make_op(tavik::module::kGpuOpKindColorTone, tavik_color_tone_parameters{-30.0, 45.0, 20.0, 35.0}),
                make_op(tavik::module::kGpuOpKindAdjustmentMix, &blend)};
            const Outcome outcome = run_both(ops, width, height, 900 + static_cast<uint32_t>(mode));
            ASSERT_EQ(outcome.gpu_status, 0) << "mode " << mode;
            worst = std::max(worst, max_difference(outcome.gpu, outcome.cpu));
            std::free(snapshot->pixels);
            std::free(snapshot);
        }
        tavik_four_color_gradient_parameters block{{0.1, 0.9, 0.2, 0.7},
                                                   {0.1, 0.2, 0.8, 0.95},
                                                   {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 240, 20}},
                                                   40.0,
                                                   30.0,
                                                   80.0,
                                                   mode};
        tavik_gpu_op gradient = make_op(tavik::module::kGpuOpKindFourColorGradient, block);
        const double aspect = 1.0;
        std::memcpy(gradient.parameters + sizeof gradient.parameters - sizeof aspect, &aspect, sizeof aspect);
        const Outcome painted = run_both({gradient}, width, height, 950 + static_cast<uint32_t>(mode));
        ASSERT_EQ(painted.gpu_status, 0) << "gradient mode " << mode;
        const int gradient_worst = max_difference(painted.gpu, painted.cpu);
        std::printf("[ parity ] blend mode %2d: adjustment mix max %d, four-colour gradient max %d\n", mode, worst,
                    gradient_worst);
        EXPECT_LE(worst, 1) << "mode " << mode;
        EXPECT_LE(gradient_worst, 1) << "mode " << mode;
    }
}

// Tint followed by levels is one dispatch; the other order is two.
TEST(GpuEffectsGl, TintThenLevelsRunsAsOnePass) {
    const std::array<tavik_levels_parameters, 3> levels = {levels_block(10, 240, 0.7, 5, 250),
                                                           levels_block(0, 200, 1.3, 0, 255),
                                                           levels_block(10, 240, 0.7, 5, 250)};
    const tavik_gpu_op tint = make_op(tavik::module::kGpuOpKindTint, tavik_tint_parameters{0, 0, 90, 255, 200, 255, 0.5});
    const tavik_gpu_op level = make_op(tavik::module::kGpuOpKindLevels, levels);
    const tavik_gpu_op display = make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{1.5, 0, 709});
    const tavik_gpu_op linear = make_op(tavik::module::kGpuOpKindSharpen, tavik_sharpen_parameters{1.5, 1, 709});
    struct Case {
        std::vector<tavik_gpu_op> ops;
        uint32_t dispatches;
    };
    const Case cases[] = {
        {{tint, level}, 1},
        {{level, tint}, 2},
        {{display, tint, level}, 1},
        {{linear, tint, level}, 2},     // only the display sharpen fuses
        {{display, tint}, 2},           // no levels to take in
        {{display, level, tint}, 3},
        // A glow is an extract, four box passes and a composite; a grain
        // after it joins the composite.
        {{film_op(1, 1.0, 9, 0.3, 0)}, 6},
        {{film_op(1, 1.0, 9, 0.3, 0), film_op(0, 0.2, 0, 0.0, 5)}, 6},
        {{film_op(0, 0.2, 0, 0.0, 5), film_op(1, 1.0, 9, 0.3, 0)}, 7},
    };
    for (const Case& c : cases) {
        tavik_gpu_plan plan{};
        plan.source_width = plan.output_width = 16;
        plan.source_height = plan.output_height = 8;
        plan.operation_count = static_cast<int32_t>(c.ops.size());
        std::copy(c.ops.begin(), c.ops.end(), plan.operations);
        tavik::GlEffectFrame frame(ready_gl_context());
        tavik::GlEffectTexture* in = frame.texture({16, 8, tavik::GlPixelFormat::rgba16ui, 0});
        ASSERT_NE(tavik::encode_gl_gpu_plan(frame, plan, in, nullptr), nullptr);
        EXPECT_EQ(frame.dispatches(), c.dispatches) << c.ops.size() << " operations";
    }
}

// A hundred frames of one size allocate their textures once.
TEST(GpuEffectsGl, FramesOfOneSizeReuseThePool) {
    auto context = std::make_shared<tavik::GlEffectContext>(tavik::GlEffectContextOptions{});
    GlHandle handle(context);
    tavik::prewarm_gl_gpu_effects(handle.handle, true);
    std::vector<uint16_t> source = edge_image(64, 36, 5);
    tavik_gpu_plan plan{};
    plan.rgba64 = source.data();
    plan.source_width = plan.output_width = 64;
    plan.source_height = plan.output_height = 36;
    plan.operation_count = 3;
    plan.operations[0] = make_op(tavik::module::kGpuOpKindPosterize, int32_t{6});
    plan.operations[1] = make_op(tavik::module::kGpuOpKindFindEdges, 0.5);
    plan.operations[2] = make_op(tavik::module::kGpuOpKindPosterize, int32_t{3});
    std::vector<uint16_t> out(source.size());
    ASSERT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, out.data()), 0);
    const size_t entries = context->pool_entries();
    const uint64_t bytes = context->pool_bytes();
    EXPECT_GT(entries, 0u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, out.data()), 0);
    }
    EXPECT_EQ(context->pool_entries(), entries);
    EXPECT_EQ(context->pool_bytes(), bytes);
}

TEST(GpuEffectsGl, KindsWithoutAKernelFallBackToTheCpu) {
    // The background normalisation has no GL kernel.
    const tavik_gpu_op unencoded = make_op(tavik::module::kGpuOpKindBackgroundNormalize, std::array<uint8_t, 16>{});
    EXPECT_FALSE(tavik::gl_gpu_op_kind_encoded(tavik::module::kGpuOpKindBackgroundNormalize));
    EXPECT_FALSE(tavik::gl_gpu_op_kind_encoded(0));
    EXPECT_FALSE(tavik::gl_gpu_op_kind_encoded(44));
    std::vector<uint16_t> source = edge_image(8, 8, 3);
    tavik_gpu_plan plan{};
    plan.rgba64 = source.data();
    plan.source_width = plan.output_width = 8;
    plan.source_height = plan.output_height = 8;
    plan.operation_count = 2;
    plan.operations[0] = make_op(tavik::module::kGpuOpKindPosterize, int32_t{4});
    plan.operations[1] = unencoded;
    std::vector<uint16_t> out(source.size(), 42);
    GlHandle handle(ready_gl_context());
    EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, out.data()), 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 42; }));
    // The uniform gamma of the primaries runs here too.
    tavik_primaries_parameters uniform_gamma{};
    for (auto& range : uniform_gamma.ranges) range = {0.0, 1.0, 0.0, 1.0};
    uniform_gamma.gamma_mode = 1;
    uniform_gamma.gamma[0] = 2.0;
    uniform_gamma.gamma[1] = uniform_gamma.gamma[2] = 1.0;
    plan.operations[1] = make_op(tavik::module::kGpuOpKindPrimaries, uniform_gamma);
    EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, out.data()), 0);
    // Mirrors run here at every angle.
    plan.operations[1] = make_op(tavik::module::kGpuOpKindMirror, std::array<double, 2>{33.0, 1.0});
    EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, out.data()), 0);
    plan.operations[1] = make_op(tavik::module::kGpuOpKindMirror, std::array<double, 2>{90.0, 1.0});
    EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, out.data()), 0);
}

TEST(GpuEffectsGl, SingleOperationsRefuseWrongSizesAndFormats) {
    tavik::GlEffectFrame frame(ready_gl_context());
    const tavik_gpu_op posterize = make_op(tavik::module::kGpuOpKindPosterize, int32_t{4});
    tavik::GlEffectTexture* in = frame.texture({8, 6, tavik::GlPixelFormat::rgba16ui, 0});
    tavik::GlEffectTexture* wrong = frame.texture({6, 8, tavik::GlPixelFormat::rgba16ui, 0});
    tavik::GlEffectTexture* narrow = frame.texture({8, 6, tavik::GlPixelFormat::rgba8ui, 0});
    EXPECT_FALSE(tavik::encode_gl_gpu_op(frame, in, wrong, posterize));
    EXPECT_FALSE(tavik::encode_gl_gpu_op(frame, narrow, narrow, posterize));
    // A quarter turn wants exactly the swapped size.
    const tavik_gpu_op turn = make_op(tavik::module::kGpuOpKindOrientation, Orientation{8, 6, 90, 0});
    EXPECT_FALSE(tavik::encode_gl_gpu_op(frame, in, in, turn));
    EXPECT_TRUE(tavik::encode_gl_gpu_op(frame, in, wrong, turn));
}

TEST(GpuEffectsGl, ThreeEqualTablesPackIntoOne) {
    tavik::GlEffectFrame frame(ready_gl_context());
    tavik::GlFrame adapter(frame);
    std::vector<uint16_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint16_t>(65535 - i);
    }
    uint32_t rows[3] = {9, 9, 9};
    tavik::GlEffectTexture* one = tavik::upload_lut16(adapter, table, rows);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->width, 256u);
    EXPECT_EQ(one->height, 256u);
    EXPECT_EQ(rows[0] + rows[1] + rows[2], 0u);
    std::vector<uint16_t> three(3 * 65536, 7);
    tavik::GlEffectTexture* tall = tavik::upload_lut16(adapter, three, rows);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->height, 768u);
    EXPECT_EQ(rows[1], 256u);
    EXPECT_EQ(rows[2], 512u);
    EXPECT_EQ(tavik::upload_lut16(adapter, std::span<const uint16_t>(table.data(), 1000), rows), nullptr);
}

// Runs an 8-bit conversion kernel on `pixels` and reads its result.
std::vector<uint8_t> narrowed_on_gpu(const std::vector<uint16_t>& pixels, uint32_t width, uint32_t height,
                                     bool scaler) {
    tavik::GlEffectFrame frame(ready_gl_context());
    tavik::GlEffectTexture* in = frame.texture({width, height, tavik::GlPixelFormat::rgba16ui, 1});
    tavik::GlEffectTexture* out = frame.texture({width, height, tavik::GlPixelFormat::rgba8ui, 1});
    std::vector<uint8_t> result(size_t{width} * height * 4, 0);
    EXPECT_TRUE(frame.upload(in, pixels.data(), size_t{width} * 8));
    EXPECT_TRUE(scaler ? tavik::encode_gl_rgba8(frame, in, out) : tavik::encode_gl_plan_rgba8(frame, in, out));
    EXPECT_TRUE(frame.download(out, result.data(), size_t{width} * 4));
    return result;
}

TEST(GpuEffectsGl, PlanRgba8NarrowsAsTheCpuDoesOnOddWidths) {
    const uint32_t width = 17;
    const uint32_t height = 5;
    const std::vector<uint16_t> pixels = edge_image(width, height, 11);
    const std::vector<uint8_t> gpu = narrowed_on_gpu(pixels, width, height, false);
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(gpu[i]) - int(tavik::module::narrow16(pixels[i]))));
    }
    std::printf("[ parity ] plan_rgba8 max difference %d\n", worst);
    EXPECT_EQ(worst, 0);
}

// The scaler's rgba64 to rgba path through limited-range YUV, as integer
// arithmetic: the C++ transcription of the same steps is the reference.
TEST(GpuEffectsGl, Rgba16ToRgba8EqualsTheScaler) {
    const int width = 32;
    const int height = 8;
    const std::vector<uint16_t> pixels = edge_image(width, height, 12);
    const std::vector<uint8_t> gpu = narrowed_on_gpu(pixels, width, height, true);
    int worst_formula = 0;
    for (int i = 0; i < width * height; ++i) {
        const int r = pixels[i * 4];
        const int g = pixels[i * 4 + 1];
        const int b = pixels[i * 4 + 2];
        const int a = pixels[i * 4 + 3];
        int y = ((8414 * r + 16519 * g + 3208 * b + 8193 * 16384) >> 15) >> 1;
        int u = ((-4865 * r - 9528 * g + 14392 * b + 65537 * 16384) >> 15) >> 1;
        int v = ((14392 * r - 12061 * g - 2332 * b + 65537 * 16384) >> 15) >> 1;
        y = (4 * y - 8192) * 9539 + (1 << 21);
        u = 4 * (u - 16384);
        v = 4 * (v - 16384);
        const int expected[4] = {std::clamp((y + 13075 * v) >> 22, 0, 255),
                                 std::clamp((y - 6660 * v - 3209 * u) >> 22, 0, 255),
                                 std::clamp((y + 16525 * u) >> 22, 0, 255), std::clamp((a + 128) >> 8, 0, 255)};
        for (int c = 0; c < 4; ++c) {
            worst_formula = std::max(worst_formula, std::abs(expected[c] - int(gpu[i * 4 + c])));
        }
    }
    std::printf("[ parity ] rgba16_to_rgba8 max difference %d\n", worst_formula);
    EXPECT_EQ(worst_formula, 0);
}

TEST(GpuEffectsGl, Yuv420pSourceConvertsByTheScalersIntegerSteps) {
    const int width = 24;
    const int height = 10;
    std::vector<uint8_t> y(size_t{width} * height);
    std::vector<uint8_t> u(size_t{width / 2} * (height / 2));
    std::vector<uint8_t> v(u.size());
    const uint8_t edges[] = {0, 1, 16, 235, 240, 255, 128, 127};
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = i % 3 == 0 ? edges[i % 8] : static_cast<uint8_t>(i * 37);
    }
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = edges[(i * 5) % 8];
        v[i] = static_cast<uint8_t>(i * 53 + 7);
    }
    tavik_gpu_plan plan{};
    plan.y_plane = y.data();
    plan.u_plane = u.data();
    plan.v_plane = v.data();
    plan.y_stride = width;
    plan.u_stride = plan.v_stride = width / 2;
    plan.colorspace = 709;
    plan.full_range = 0;
    plan.source_width = plan.output_width = width;
    plan.source_height = plan.output_height = height;
    plan.operation_count = 1;
    // A plan holds at least one operation: an upright orientation changes nothing.
    plan.operations[0] = make_op(tavik::module::kGpuOpKindOrientation, Orientation{width, height, 0, 0});
    std::vector<uint16_t> gpu(size_t{width} * height * 4, 0);
    GlHandle handle(ready_gl_context());
    ASSERT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, gpu.data()), 0);

    // The conversion's integer steps, transcribed: the reference.
    const int* k = sws_getCoefficients(SWS_CS_ITU709);
    auto scaled = [](int c) { return std::clamp(static_cast<int>(std::floor(c * 257.0 / 2048.0 + 0.5)), -32768, 32767); };
    const uint32_t v2r = scaled(k[0]), v2g = scaled(-k[3]), u2g = scaled(-k[2]), u2b = scaled(k[1]);
    std::vector<uint16_t> expected(gpu.size(), 0);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const uint32_t cb = u[(row / 2) * (width / 2) + x / 2];
            const uint32_t cr = v[(row / 2) * (width / 2) + x / 2];
            const uint32_t uu = cb * 512u - 65536u;
            const uint32_t vv = cr * 512u - 65536u;
            const uint32_t yy = (y[row * width + x] * 512u - 8192u) * 9576u + 8192u - (1u << 29);
            const uint32_t rgb[3] = {vv * v2r + yy, vv * v2g + uu * u2g + yy, uu * u2b + yy};
            uint16_t* out = &expected[(static_cast<size_t>(row) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<uint16_t>(std::clamp((static_cast<int32_t>(rgb[c]) >> 14) + 32768, 0, 65535));
            }
            out[3] = 65535;
        }
    }
    const int difference = max_difference(gpu, expected);
    std::printf("[ parity ] yuv420p_rgba64 max difference %d\n", difference);
    EXPECT_EQ(difference, 0);

    // The same picture as 4:2:0 bi-planar (Cb, Cr pairs in one plane), as a
    // hardware frame would bring it: the same steps, the same codes.
    {
        std::vector<uint8_t> chroma(static_cast<size_t>(width) * (height / 2));
        for (size_t i = 0; i < u.size(); ++i) {
            chroma[2 * i] = u[i];
            chroma[2 * i + 1] = v[i];
        }
        tavik::GlEffectFrame frame(ready_gl_context());
        tavik::GlPlanSource source;
        source.luma = frame.texture({uint32_t(width), uint32_t(height), tavik::GlPixelFormat::r8ui, 1});
        source.chroma = frame.texture({uint32_t(width), uint32_t(height / 2), tavik::GlPixelFormat::r8ui, 1});
        tavik::GlEffectTexture* out = frame.texture({uint32_t(width), uint32_t(height), tavik::GlPixelFormat::rgba16ui, 1});
        ASSERT_TRUE(frame.upload(source.luma, y.data(), size_t(width)));
        ASSERT_TRUE(frame.upload(source.chroma, chroma.data(), size_t(width)));
        ASSERT_EQ(tavik::encode_gl_plan_source(frame, plan, source, out), out);
        std::vector<uint16_t> nv12(gpu.size(), 0);
        ASSERT_TRUE(frame.download(out, nv12.data(), size_t(width) * 8));
        const int nv12_difference = max_difference(nv12, expected);
        std::printf("[ parity ] nv12_rgba64 max difference %d\n", nv12_difference);
        EXPECT_EQ(nv12_difference, 0);
        // A chroma plane too small for the picture is refused.
        source.chroma = frame.texture({uint32_t(width), uint32_t(height / 2 - 1), tavik::GlPixelFormat::r8ui, 1});
        EXPECT_EQ(tavik::encode_gl_plan_source(frame, plan, source, out), nullptr);
    }

    // This FFmpeg's scaler (5.1) rounds its own 16-bit path differently; its
    // distance is reported, and stays below one 8-bit step.
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGBA64LE,
                                        SWS_POINT, nullptr, nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    sws_setColorspaceDetails(scaler, k, 0, k, 0, 0, 1 << 16, 1 << 16);
    std::vector<uint16_t> cpu(gpu.size(), 0);
    const uint8_t* planes[] = {y.data(), u.data(), v.data()};
    const int strides[] = {width, width / 2, width / 2};
    uint8_t* out[] = {reinterpret_cast<uint8_t*>(cpu.data())};
    const int out_strides[] = {width * 8};
    sws_scale(scaler, planes, strides, 0, height, out, out_strides);
    sws_freeContext(scaler);
    const int scaler_difference = max_difference(gpu, cpu);
    std::printf("[ parity ] yuv420p_rgba64 against swscale %d\n", scaler_difference);
    EXPECT_LT(scaler_difference, 257);

    // Full range or another colour space stays on the CPU.
    plan.full_range = 1;
    EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, gpu.data()), 1);
    plan.full_range = 0;
    plan.colorspace = 601;
    EXPECT_EQ(tavik::run_gl_gpu_plan(handle.handle, plan, gpu.data()), 1);
}

} // namespace
