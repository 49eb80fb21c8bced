#include "gpu_effects_gl.hpp"

#include "adjustment_pixels.hpp"
#include "block_dissolve_pixels.hpp"
#include "channel_mixer_pixels.hpp"
#include "cineon_pixels.hpp"
#include "color_basic_pixels.hpp"
#include "color_key_pixels.hpp"
#include "color_pass_pixels.hpp"
#include "color_tone_pixels.hpp"
#include "color_wheels_pixels.hpp"
#include "creative_pixels.hpp"
#include "display_transform_pixels.hpp"
#include "drop_shadow_pixels.hpp"
#include "film_texture_pixels.hpp"
#include "four_color_gradient_pixels.hpp"
#include "geometry_effects_gl.hpp"
#include "gaussian_blur_pixels.hpp"
#include "hsl_secondary_pixels.hpp"
#include "hue_sat_curves_pixels.hpp"
#include "lens_flare_pixels.hpp"
#include "lighting_effects_pixels.hpp"
#include "lut_pixels.hpp"
#include "levels_pixels.hpp"
#include "mirror_pixels.hpp"
#include "mosaic_pixels.hpp"
#include "posterize_pixels.hpp"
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
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tavik {

// std430 packs 32-bit scalars exactly as C does: the blocks are these bytes.
static_assert(offsetof(PlanSize, height) == 4 && sizeof(PlanSize) == 8);
static_assert(offsetof(Lut16Params, row_r) == 8 && offsetof(Lut16Params, row_b) == 16 && sizeof(Lut16Params) == 20);
static_assert(offsetof(Yuv420pParams, u2b) == 20 && offsetof(Yuv420pParams, width) == 24 &&
              sizeof(Yuv420pParams) == 32);
static_assert(offsetof(PosterizeParams, width) == 4 && sizeof(PosterizeParams) == 12);
static_assert(offsetof(OrientationParams, width) == 8 && sizeof(OrientationParams) == 16);
static_assert(offsetof(BlockDissolveParams, threshold_hi) == 12 && sizeof(BlockDissolveParams) == 24);
static_assert(sizeof(RgbCurvesParams) == 8);
static_assert(offsetof(ColorBasicParams, linear_working) == 28 && sizeof(ColorBasicParams) == 40);
static_assert(offsetof(WorkingSpaceParams, peak) == 36 && offsetof(WorkingSpaceParams, width) == 56 &&
              sizeof(WorkingSpaceParams) == 64);
static_assert(offsetof(ColorWheelsParams, linear_working) == 36 && sizeof(ColorWheelsParams) == 48);
static_assert(offsetof(TrackMatteParams, matte_height) == 12 && sizeof(TrackMatteParams) == 24);
static_assert(offsetof(TransitionParams, progress) == 24 && sizeof(TransitionParams) == 40);
static_assert(offsetof(FilmParams, amount) == 32 && offsetof(FilmParams, grain_frame) == 48 && sizeof(FilmParams) == 56);
// The layout record is the lens flare kernel's parameter block as it is.
static_assert(offsetof(tavik_lens_flare_layout, pixel_x_scale) == 40 && offsetof(tavik_lens_flare_layout, width) == 56 &&
              sizeof(tavik_lens_flare_layout) == 64);
static_assert(offsetof(CreativeParams, has_tint) == 44 && sizeof(CreativeParams) == 60);
static_assert(offsetof(HslSecondaryParams, radius) == 52 && offsetof(HslSecondaryParams, weights) == 68 &&
              sizeof(HslSecondaryParams) == 192);
static_assert(offsetof(LutParams, last) == 24 && sizeof(LutParams) == 48);
static_assert(offsetof(AdjustmentMixParams, mode) == 8 && sizeof(AdjustmentMixParams) == 24);
static_assert(offsetof(ColorKeyBaseParams, width) == 20 && sizeof(ColorKeyBaseParams) == 28);
static_assert(sizeof(ColorKeyThinParams) == 20);
static_assert(offsetof(ColorKeyFeatherParams, total) == 88 && sizeof(ColorKeyFeatherParams) == 100);
static_assert(offsetof(DropShadowBlurParams, support) == 16 && sizeof(DropShadowBlurParams) == 36);
static_assert(offsetof(DropShadowApplyParams, shadow_only) == 32 && sizeof(DropShadowApplyParams) == 48);
static_assert(offsetof(LightingEffectsParams, light_type) == 56 && sizeof(LightingEffectsParams) == 96);
static_assert(offsetof(FourColorGradientParams, colors) == 64 && offsetof(FourColorGradientParams, scale_x) == 112 &&
              sizeof(FourColorGradientParams) == 144);
static_assert(offsetof(DisplayTransformParams, last) == 16 && sizeof(DisplayTransformParams) == 20);
static_assert(offsetof(TintParams, black) == 24 && offsetof(TintParams, amount_bits) == 36 &&
              offsetof(TintParams, width) == 52 && sizeof(TintParams) == 60);
static_assert(offsetof(TintLut16Params, row_r) == 60 && sizeof(TintLut16Params) == 72);
static_assert(offsetof(SharpenTintLut16Params, tint_lut16) == 24 && sizeof(SharpenTintLut16Params) == 96);
static_assert(offsetof(ColorPassParams, width) == 16 && sizeof(ColorPassParams) == 24);
static_assert(offsetof(TimecodeParams, rows) == 32 && offsetof(TimecodeParams, width) == 256 &&
              sizeof(TimecodeParams) == 264);
static_assert(offsetof(VignetteParams, width) == 8 && sizeof(VignetteParams) == 16);
static_assert(offsetof(ChannelMixerParams, width) == 24 && sizeof(ChannelMixerParams) == 32);
static_assert(offsetof(MirrorParams, width) == 4 && sizeof(MirrorParams) == 12);
static_assert(offsetof(GaussianBlurParams, width) == 12 && sizeof(GaussianBlurParams) == 20);
static_assert(offsetof(FindEdgesParams, width) == 4 && sizeof(FindEdgesParams) == 12);
static_assert(offsetof(MosaicParams, width) == 12 && sizeof(MosaicParams) == 20);
static_assert(offsetof(SharpenParams, amount_q16_) == 12 && sizeof(SharpenParams) == 24);

namespace {

constexpr uint32_t kLutEntries = 65536;

bool is_picture(const GlEffectTexture* t) { return t != nullptr && t->format == GlPixelFormat::rgba16ui; }

using Encoder = bool (*)(GlFrame&, GlEffectTexture*, GlEffectTexture*, const tavik_gpu_op&);

bool encode_posterize(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto levels = parameters_of<int32_t>(op);
    if (tavik_posterize_validate(levels) != 0) {
        return false;
    }
    const PosterizeParams params{static_cast<uint32_t>(levels - 1), output->width, output->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("posterize", textures, &params, sizeof params, output->width, output->height);
}

bool encode_levels(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto blocks = parameters_of<std::array<tavik_levels_parameters, 3>>(op);
    const std::span<const uint16_t> table = gpu_effects::levels_lut16(blocks.data());
    return !table.empty() && encode_packed_lut16(frame, input, output, table);
}

bool encode_cineon(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_cineon_parameters>(op);
    std::vector<uint16_t> table(kLutEntries, 0);
    if (tavik_cineon_build_lut16(table.data(), &block) != 0) {
        return false;
    }
    return encode_lut16(frame, input, output, table.data(), table.data(), table.data());
}

bool encode_color_tone(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_color_tone_parameters>(op);
    std::vector<uint16_t> table(kLutEntries, 0);
    if (tavik_color_tone_build_rgba16_lut(table.data(), &block) != 0) {
        return false;
    }
    return encode_lut16(frame, input, output, table.data(), table.data(), table.data());
}

struct OrientationOp {
    int32_t source_width, source_height, rotation, flip;
};

bool encode_orientation(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto o = parameters_of<OrientationOp>(op);
    const OrientationParams params{static_cast<uint32_t>(o.rotation), static_cast<uint32_t>(o.flip), output->width,
                                   output->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("orientation", textures, &params, sizeof params, output->width, output->height);
}

bool encode_block_dissolve(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_block_dissolve_parameters>(op);
    if (tavik_block_dissolve_validate(&p) != 0) {
        return false;
    }
    const uint64_t threshold = tavik_block_dissolve_threshold(p.completion);
    const BlockDissolveParams params{static_cast<uint32_t>(p.block_width), static_cast<uint32_t>(p.block_height),
                                     static_cast<uint32_t>(threshold), static_cast<uint32_t>(threshold >> 32),
                                     output->width, output->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("block_dissolve", textures, &params, sizeof params, output->width, output->height);
}

bool encode_rgb_curves(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto* table = parameters_of<const tavik_rgb_curves_table*>(op);
    const uint16_t* entries = table != nullptr ? tavik_rgb_curves_table_rgba16(table) : nullptr;
    if (entries == nullptr) {
        return false;
    }
    GlEffectTexture* texture = frame.texture({256, 256, 6, 1});
    if (texture == nullptr || !frame.frame().upload(texture, entries, 2048)) {
        return false;
    }
    const RgbCurvesParams params{output->width, output->height};
    GlEffectTexture* textures[] = {input, output, texture};
    return frame.dispatch("rgb_curves", textures, &params, sizeof params, output->width, output->height);
}

bool sharpen_params(const tavik_sharpen_parameters& p, const GlEffectTexture* output, SharpenParams& params) {
    if (!(p.amount >= 0.0 && p.amount <= 5.0)) {
        return false;
    }
    tavik_sharpen_luma_weights_t weights{};
    tavik_sharpen_luma_weights(p.colorspace, &weights);
    params = {weights.weight_r, weights.weight_g, weights.weight_b, tavik::module::sharpen_amount_q16(p.amount),
              output->width, output->height};
    return true;
}

bool encode_sharpen(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_sharpen_parameters>(op);
    SharpenParams params{};
    if (!sharpen_params(p, output, params)) {
        return false;
    }
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch(p.linear_working != 0 ? "sharpen_linear" : "sharpen_display", textures, &params,
                          sizeof params, output->width, output->height);
}

struct MosaicOp {
    int32_t horizontal_blocks, vertical_blocks, sharp;
};

// One axis's tables on the GPU: the blocks as RGBA32UI texels (start, end,
// sample, 0) and the pixel-to-block map as R32UI texels.
bool upload_mosaic_axis(GlFrame& frame, uint32_t length, int blocks, GlEffectTexture** block_table,
                        GlEffectTexture** map) {
    std::vector<uint32_t> pixel_map(length);
    std::vector<tavik_mosaic_block> table(static_cast<size_t>(blocks));
    static_assert(sizeof(tavik_mosaic_block) == 16);
    if (tavik_mosaic_axis(static_cast<int>(length), blocks, pixel_map.data(), table.data()) != 0) {
        return false;
    }
    *block_table = frame.texture({static_cast<uint32_t>(blocks), 1, 7, 1});
    *map = frame.texture({length, 1, 3, 1});
    return *block_table != nullptr && *map != nullptr &&
           frame.frame().upload(*block_table, table.data(), table.size() * sizeof(tavik_mosaic_block)) &&
           frame.frame().upload(*map, pixel_map.data(), pixel_map.size() * sizeof(uint32_t));
}

bool encode_mosaic(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto s = parameters_of<MosaicOp>(op);
    const int horizontal = tavik::module::mosaic_clamp_blocks(s.horizontal_blocks);
    const int vertical = tavik::module::mosaic_clamp_blocks(s.vertical_blocks);
    GlEffectTexture* columns = nullptr;
    GlEffectTexture* column_map = nullptr;
    GlEffectTexture* rows = nullptr;
    GlEffectTexture* row_map = nullptr;
    if (!upload_mosaic_axis(frame, input->width, horizontal, &columns, &column_map) ||
        !upload_mosaic_axis(frame, input->height, vertical, &rows, &row_map)) {
        return false;
    }
    GlEffectTexture* cells = frame.texture({static_cast<uint32_t>(horizontal), static_cast<uint32_t>(vertical), 6, 0});
    if (cells == nullptr) {
        return false;
    }
    const MosaicParams params{static_cast<uint32_t>(horizontal), static_cast<uint32_t>(vertical),
                              s.sharp != 0 ? 1u : 0u, output->width, output->height};
    GlEffectTexture* tiles[] = {input, cells, columns, rows};
    GlEffectTexture* expand[] = {cells, output, column_map, row_map};
    return frame.dispatch("mosaic_tiles", tiles, &params, sizeof params, params.blocks_x, params.blocks_y) &&
           frame.dispatch("mosaic_expand", expand, &params, sizeof params, output->width, output->height);
}

bool encode_find_edges(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto blend = parameters_of<double>(op);
    if (!(blend >= 0.0 && blend <= 1.0)) {
        return false;
    }
    // The CPU kernel's own rounding of the blend to 16.16.
    const FindEdgesParams params{static_cast<uint32_t>(static_cast<int64_t>(blend * 65536.0 + 0.5)), output->width,
                                 output->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("find_edges", textures, &params, sizeof params, output->width, output->height);
}

bool encode_gaussian_blur(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto c = parameters_of<tavik_gaussian_blur>(op);
    GlEffectTexture* scratch[4];
    for (GlEffectTexture*& channel : scratch) {
        channel = frame.texture({input->width, input->height, 4, 0});
        if (channel == nullptr) {
            return false;
        }
    }
    const GaussianBlurParams params{c.nu, c.boundary, c.postscale, input->width, input->height};
    // Textures 2 to 5 are the scratch channels in both passes; the columns
    // pass has nothing at 0.
    GlEffectTexture* rows[] = {input, output, scratch[0], scratch[1], scratch[2], scratch[3]};
    GlEffectTexture* columns[] = {input, output, scratch[0], scratch[1], scratch[2], scratch[3]};
    // One thread per line: the grid's first axis counts the lines.
    return frame.dispatch("gaussian_blur_rows", rows, &params, sizeof params, input->height, 1) &&
           frame.dispatch("gaussian_blur_columns", columns, &params, sizeof params, input->width, 1);
}

// Right-angle mirrors only; a slanted line's bilinear reflection has no GL
// kernel yet, and the plan then runs on the CPU.
bool encode_mirror(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    tavik_mirror_parameters block;
    double aspect;
    std::memcpy(&block, op.parameters, sizeof block);
    std::memcpy(&aspect, op.parameters + sizeof block, sizeof aspect);
    const int code = tavik_mirror_geometry(static_cast<int>(input->width), static_cast<int>(input->height), &block,
                                           nullptr, nullptr, aspect);
    // Off the right angles (no code without row tables) the reflection is sampled.
    if (code < 1 || code > 4) {
        return tavik_mirror_validate(&block, aspect) == 0 &&
               encode_gl_mirror_slanted(frame, input, output, block, aspect);
    }
    const MirrorParams params{static_cast<uint32_t>(code), output->width, output->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("mirror_cardinal", textures, &params, sizeof params, output->width, output->height);
}

void double_words(double value, uint32_t* words) {
    const auto bits = std::bit_cast<uint64_t>(value);
    words[0] = static_cast<uint32_t>(bits);
    words[1] = static_cast<uint32_t>(bits >> 32);
}

bool tint_params(const tavik_gpu_op& op, const GlEffectTexture* output, TintParams& params) {
    const auto p = parameters_of<tavik_tint_parameters>(op);
    if (tavik_tint_validate(&p) != 0) {
        return false;
    }
    // The CPU kernel's own doubles, word for word.
    const double black[3] = {257.0 * p.black_r, 257.0 * p.black_g, 257.0 * p.black_b};
    const double white[3] = {257.0 * p.white_r, 257.0 * p.white_g, 257.0 * p.white_b};
    for (int c = 0; c < 3; ++c) {
        double_words((white[c] - black[c]) / 65535.0, &params.slope_bits[2 * c]);
        params.black[c] = static_cast<uint32_t>(black[c]);
    }
    double_words(p.amount, params.amount_bits);
    double_words(1.0 - p.amount, params.rest_bits);
    params.width = output->width;
    params.height = output->height;
    return true;
}

bool encode_tint(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    // The block the kernel declares is the fused one; its rows stay unread.
    TintLut16Params params{};
    if (!tint_params(op, output, params.tint)) {
        return false;
    }
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("tint", textures, &params, sizeof params, output->width, output->height);
}

// Tint then levels as one pass; false (nothing encoded) when the pair does
// not qualify, and the two run one by one.
// A tint's parameters and the levels table after it, uploaded.
GlEffectTexture* tint_lut16_params(GlFrame& frame, const GlEffectTexture* output, const tavik_gpu_op& tint,
                                   const tavik_gpu_op& levels, TintLut16Params& params) {
    const auto blocks = parameters_of<std::array<tavik_levels_parameters, 3>>(levels);
    const std::span<const uint16_t> packed = gpu_effects::levels_lut16(blocks.data());
    if (packed.empty() || !tint_params(tint, output, params.tint)) {
        return nullptr;
    }
    uint32_t rows[3];
    GlEffectTexture* table = upload_lut16(frame, packed, rows);
    params.row_r = rows[0];
    params.row_g = rows[1];
    params.row_b = rows[2];
    return table;
}

bool encode_tint_lut16(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& tint,
                       const tavik_gpu_op& levels) {
    TintLut16Params params{};
    GlEffectTexture* table = tint_lut16_params(frame, output, tint, levels, params);
    if (table == nullptr) {
        return false;
    }
    GlEffectTexture* textures[] = {input, output, table};
    return frame.dispatch("tint_lut16", textures, &params, sizeof params, output->width, output->height);
}

bool encode_sharpen_tint_lut16(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                               const tavik_gpu_op& sharpen, const tavik_gpu_op& tint, const tavik_gpu_op& levels) {
    const auto p = parameters_of<tavik_sharpen_parameters>(sharpen);
    SharpenTintLut16Params params{};
    if (p.linear_working != 0 || !sharpen_params(p, output, params.sharpen)) {
        return false;
    }
    GlEffectTexture* table = tint_lut16_params(frame, output, tint, levels, params.tint_lut16);
    if (table == nullptr) {
        return false;
    }
    GlEffectTexture* textures[] = {input, output, table};
    return frame.dispatch("sharpen_display_tint_lut16", textures, &params, sizeof params, output->width,
                          output->height);
}

bool encode_channel_mixer(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_channel_mixer_parameters>(op);
    if (tavik_channel_mixer_validate(&p) != 0) {
        return false;
    }
    ChannelMixerParams params{};
    double_words(p.red_red, &params.weight_bits[0]);
    double_words(p.red_green, &params.weight_bits[2]);
    double_words(p.red_blue, &params.weight_bits[4]);
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("channel_mixer", textures, &params, sizeof params, output->width, output->height);
}

bool encode_color_pass(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_color_pass_parameters>(op);
    if (tavik_color_pass_validate(&p) != 0) {
        return false;
    }
    ColorPassParams params{};
    double_words(p.target_hue, params.target_bits);
    double_words(p.tolerance * 1.8, params.limit_bits);
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("color_pass", textures, &params, sizeof params, output->width, output->height);
}

bool encode_wave(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_wave_parameters>(op);
    std::vector<int32_t> offsets(input->width);
    std::vector<uint16_t> fractions(input->width);
    if (tavik_wave_columns(&p, static_cast<int>(input->width), offsets.data(), fractions.data()) != 0) {
        return false;
    }
    GlEffectTexture* offset_table = frame.texture({input->width, 1, 3, 1});
    GlEffectTexture* fraction_table = frame.texture({input->width, 1, 2, 1});
    if (offset_table == nullptr || fraction_table == nullptr ||
        !frame.frame().upload(offset_table, offsets.data(), offsets.size() * sizeof(int32_t)) ||
        !frame.frame().upload(fraction_table, fractions.data(), fractions.size() * sizeof(uint16_t))) {
        return false;
    }
    const PlanSize params{output->width, output->height};
    GlEffectTexture* textures[] = {input, output, offset_table, fraction_table};
    return frame.dispatch("wave", textures, &params, sizeof params, output->width, output->height);
}

bool encode_timecode(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_timecode_parameters>(op);
    tavik_timecode_box box{};
    if (tavik_timecode_box_for(static_cast<int>(input->width), static_cast<int>(input->height), &p, &box) != 0) {
        return false;
    }
    TimecodeParams params{box.scale, box.box_x,  box.box_y,  box.box_width, box.box_height,
                          box.text_x, box.text_y, box.length, {},           output->width, output->height};
    static_assert(sizeof params.rows == sizeof box.rows);
    std::memcpy(params.rows, box.rows, sizeof box.rows);
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("timecode", textures, &params, sizeof params, output->width, output->height);
}

struct VignetteOp {
    tavik_vignette_parameters parameters;
    double pixel_aspect;
};

bool encode_vignette(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto v = parameters_of<VignetteOp>(op);
    std::unique_ptr<tavik_vignette_map, void (*)(tavik_vignette_map*)> map(
        tavik_vignette_map_new(static_cast<int>(input->width), static_cast<int>(input->height), &v.parameters,
                               v.pixel_aspect),
        tavik_vignette_map_free);
    if (!map) {
        return false;
    }
    const tavik_vignette_tables tables = tavik_vignette_map_tables(map.get());
    GlEffectTexture* x_squared = frame.texture({input->width, 1, 4, 1});
    GlEffectTexture* y_squared = frame.texture({input->height, 1, 4, 1});
    GlEffectTexture* factors = frame.texture({256, 256, 4, 1});
    if (x_squared == nullptr || y_squared == nullptr || factors == nullptr ||
        !frame.frame().upload(x_squared, tables.x_squared, size_t{input->width} * sizeof(float)) ||
        !frame.frame().upload(y_squared, tables.y_squared, size_t{input->height} * sizeof(float)) ||
        !frame.frame().upload(factors, tables.factors, 256 * sizeof(float))) {
        return false;
    }
    const VignetteParams params{tables.inverse_dmax_squared, static_cast<uint32_t>(tables.brighten), output->width,
                                output->height};
    GlEffectTexture* textures[] = {input, output, x_squared, y_squared, factors};
    return frame.dispatch("vignette", textures, &params, sizeof params, output->width, output->height);
}

bool encode_hue_sat_curves(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto* cube = parameters_of<const tavik_hue_sat_curves_cube*>(op);
    const uint16_t* grid = cube != nullptr ? tavik_hue_sat_curves_cube_rgba16(cube) : nullptr;
    if (grid == nullptr) {
        return false;
    }
    // Grid point (r, g, b) is texel (g * 65 + b, r).
    GlEffectTexture* texture = frame.texture({65 * 65, 65, 6, 1});
    if (texture == nullptr || !frame.frame().upload(texture, grid, 65 * 65 * 8)) {
        return false;
    }
    const RgbCurvesParams params{output->width, output->height};
    GlEffectTexture* textures[] = {input, output, texture};
    return frame.dispatch("hue_sat_curves", textures, &params, sizeof params, output->width, output->height);
}

// A 65,536-entry table as a 256 x 256 float texture, entry k at (k & 255, k >> 8).
GlEffectTexture* upload_float_table(GlFrame& frame, std::span<const float> table) {
    GlEffectTexture* texture = frame.texture({256, 256, 4, 1});
    return table.size() == 65536 && texture != nullptr && frame.frame().upload(texture, table.data(), 256 * sizeof(float))
               ? texture
               : nullptr;
}

template <typename T>
std::vector<float> widened_table(const T* table) {
    return table != nullptr ? std::vector<float>(table, table + 65536) : std::vector<float>{};
}

bool encode_color_basic(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_color_basic_parameters>(op);
    if (tavik_color_basic_prepare(&block) != 0) {
        return false;
    }
    // The CPU leaves an identity's pixels alone; the arithmetic would not.
    if (tavik_color_basic_is_identity(&block) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    const float* decode = tavik_color_basic_decode_table();
    const float* thresholds = tavik_color_basic_encode_thresholds();
    GlEffectTexture* decode_texture =
        decode != nullptr ? upload_float_table(frame, std::span<const float>(decode, 65536)) : nullptr;
    GlEffectTexture* threshold_texture =
        thresholds != nullptr ? upload_float_table(frame, std::span<const float>(thresholds, 65536)) : nullptr;
    if (decode_texture == nullptr || threshold_texture == nullptr) {
        return false;
    }
    const tavik_color_basic_transform m = tavik_color_basic_make_transform(&block);
    const ColorBasicParams params{m.brightness, m.contrast,  m.saturation, m.exposure_gain,
                                  m.gain_r,     m.gain_g,    m.gain_b,     block.linear_working == 1 ? 1u : 0u,
                                  output->width, output->height};
    GlEffectTexture* textures[] = {input, output, decode_texture, threshold_texture};
    return frame.dispatch("color_basic", textures, &params, sizeof params, output->width, output->height);
}

bool encode_working_space(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_working_space_parameters>(op);
    if (tavik_working_space_validate(&block) != 0) {
        return false;
    }
    const int transfer = static_cast<int>(block.source_transfer);
    const bool hdr = tavik_input_transfer_is_hdr(transfer) != 0;
    std::vector<float> curves(2 * 4096, 0.0f);
    std::vector<float> decode;
    float peak = 0.0f;
    if (hdr) {
        auto curve = std::make_unique<tavik_hdr_tone_curve>();
        if (tavik_prepare_hdr_tone_curve(curve.get(), transfer, static_cast<int>(block.tone_map),
                                         static_cast<float>(block.source_peak_nits)) != 0) {
            return false;
        }
        std::copy(std::begin(curve->tone), std::end(curve->tone), curves.begin());
        std::copy(std::begin(curve->hlg_gain), std::end(curve->hlg_gain), curves.begin() + 4096);
        peak = curve->peak;
        decode = widened_table(tavik_hdr_decode_table(transfer));
    } else {
        decode = widened_table(tavik_working_space_decode_table(transfer));
    }
    const std::vector<float> encode = widened_table(tavik_working_space_encode_table());
    const float* matrix = tavik_working_space_matrix(static_cast<int>(block.source_primaries));
    GlEffectTexture* decode_texture = upload_float_table(frame, decode);
    GlEffectTexture* encode_texture = upload_float_table(frame, encode);
    GlEffectTexture* curves_texture = frame.texture({4096, 2, 4, 1});
    if (matrix == nullptr || decode_texture == nullptr || encode_texture == nullptr || curves_texture == nullptr ||
        !frame.frame().upload(curves_texture, curves.data(), 4096 * sizeof(float))) {
        return false;
    }
    WorkingSpaceParams params{};
    std::copy(matrix, matrix + 9, params.matrix);
    params.peak = peak;
    params.convert = block.source_primaries != 0 ? 1 : 0;
    params.hdr = hdr ? 1 : 0;
    params.hlg = transfer == 6 ? 1 : 0;
    params.output_linear = block.output_linear;
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output, decode_texture, encode_texture, curves_texture};
    return frame.dispatch("working_space", textures, &params, sizeof params, output->width, output->height);
}

// The wheels' 16-bit encode of a linear code, pow(code x 1/65535, 1/2.4)
// in the CPU's single precision, tabulated once.
const std::vector<float>& wheels_encode_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = std::pow(static_cast<float>(i) * 1.5259022e-05f, 0.41666666f);
        }
        return t;
    }();
    return table;
}

bool encode_color_wheels(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_color_wheels_parameters>(op);
    ColorWheelsParams params{};
    if (tavik_color_wheels_shifts(&block, params.shifts) != 0) {
        return false;
    }
    if (tavik_color_wheels_is_identity(&block) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    GlEffectTexture* encode = upload_float_table(frame, wheels_encode_table());
    if (encode == nullptr) {
        return false;
    }
    params.linear_working = block.linear_working != 0 ? 1 : 0;
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output, encode};
    return frame.dispatch("color_wheels", textures, &params, sizeof params, output->width, output->height);
}

struct TrackMatteOp {
    tavik_track_matte_parameters block;
    const tavik_track_matte_image* matte; // the filter's holder, which begins with its image
};

bool encode_track_matte(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto t = parameters_of<TrackMatteOp>(op);
    if (tavik_track_matte_validate(&t.block) != 0 || t.matte == nullptr || t.matte->width < 0 ||
        t.matte->height < 0 || (t.matte->width > 0 && t.matte->pixels == nullptr)) {
        return false;
    }
    // Without a matte the source stands in for it and nothing of it is read.
    GlEffectTexture* matte = input;
    const bool present = t.matte->width > 0 && t.matte->height > 0;
    if (present) {
        matte = frame.texture({static_cast<uint32_t>(t.matte->width), static_cast<uint32_t>(t.matte->height), 6, 1});
        if (matte == nullptr || !frame.frame().upload(matte, t.matte->pixels, size_t{matte->width} * 8)) {
            return false;
        }
    }
    const TrackMatteParams params{t.block.mode,
                                  t.block.reverse,
                                  present ? matte->width : 0u,
                                  present ? matte->height : 0u,
                                  output->width,
                                  output->height};
    GlEffectTexture* textures[] = {input, output, matte};
    return frame.dispatch("track_matte", textures, &params, sizeof params, output->width, output->height);
}

tavik_gpu_transition_op transition_of(const tavik_gpu_op& op) { return parameters_of<tavik_gpu_transition_op>(op); }

// B of a transition: its nested plan encoded here, or its pixels uploaded.
GlEffectTexture* transition_foreground(GlEffectFrame& frame, const tavik_gpu_transition_op& t) {
    const auto width = static_cast<uint32_t>(t.width);
    const auto height = static_cast<uint32_t>(t.height);
    if (t.nested_plan != nullptr) {
        const tavik_gpu_plan& nested = *t.nested_plan;
        GlPlanSource source;
        if (!upload_gl_plan_source(frame, nested, source)) {
            return nullptr;
        }
        GlEffectTexture* b = encode_gl_gpu_plan(frame, nested, encode_gl_plan_source(frame, nested, source, nullptr),
                                                nullptr);
        return b != nullptr && b->width == width && b->height == height ? b : nullptr;
    }
    GlEffectTexture* b = frame.texture({width, height, GlPixelFormat::rgba16ui, 1});
    return b != nullptr && frame.upload(b, t.second_pixels, size_t{width} * 8) ? b : nullptr;
}

bool encode_transition(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const tavik_gpu_transition_op t = transition_of(op);
    if (static_cast<uint32_t>(t.width) != input->width || static_cast<uint32_t>(t.height) != input->height) {
        return false;
    }
    const uint32_t side = std::max(input->width, input->height);
    std::vector<float> axes(size_t{side} * 8, 0.0f);
    tavik_transition_gpu_params prepared{};
    if (tavik_transition_gpu_prepare(t.kind, t.width, t.height, &prepared, axes.data(), t.progress) != 0) {
        return false;
    }
    GlEffectTexture* b = transition_foreground(frame.frame(), t);
    GlEffectTexture* axes_texture = frame.texture({side, 2, 8, 1});
    if (b == nullptr || axes_texture == nullptr ||
        !frame.frame().upload(axes_texture, axes.data(), size_t{side} * 4 * sizeof(float))) {
        return false;
    }
    const TransitionParams params{prepared.kind,     prepared.width,    prepared.height, prepared.share_axis,
                                  prepared.endpoint, prepared.integer,  prepared.progress, prepared.c0,
                                  prepared.c1,       prepared.c2};
    GlEffectTexture* textures[] = {input, output, b, axes_texture};
    return frame.dispatch("transition", textures, &params, sizeof params, output->width, output->height);
}

// Grain, or a glow (followed, when `grain` is given, by that grain in its
// last pass): the CPU's geometry, reduced size and radius.
bool encode_film(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op,
                 const tavik_gpu_op* grain) {
    const auto p = parameters_of<tavik_film_metal_parameters>(op);
    if (!tavik_film_parameters_valid(op.parameters)) {
        return false;
    }
    FilmParams params{};
    params.width = output->width;
    params.height = output->height;
    params.frame = static_cast<uint32_t>(p.frame);
    params.amount = static_cast<float>(p.amount);
    if (p.mode != 1) {
        if (p.amount == 0.0) {
            return frame.frame().copy_texture(input, output);
        }
        GlEffectTexture* textures[] = {input, output};
        return frame.dispatch("film_grain", textures, &params, sizeof params, output->width, output->height);
    }
    const int shift = p.radius >= 8 ? 2 : (p.radius >= 4 ? 1 : 0);
    params.scale = 1u << shift;
    params.light_width = ((output->width - 1) >> shift) + 1;
    params.light_height = ((output->height - 1) >> shift) + 1;
    params.radius = static_cast<uint32_t>(std::lround(static_cast<double>(p.radius) / params.scale));
    params.threshold = static_cast<float>(p.threshold) * 65535.0f;
    GlEffectTexture* light = frame.texture({params.light_width, params.light_height, 8, 0});
    GlEffectTexture* spare = frame.texture({params.light_width, params.light_height, 8, 0});
    if (light == nullptr || spare == nullptr) {
        return false;
    }
    GlEffectTexture* extract[] = {input, light};
    bool ok = frame.dispatch("film_extract_light", extract, &params, sizeof params, params.light_width,
                             params.light_height);
    for (int pass = 0; ok && pass < 4; ++pass) {
        params.vertical = static_cast<uint32_t>(pass % 2);
        GlEffectTexture* blur[] = {pass % 2 == 0 ? light : spare, pass % 2 == 0 ? spare : light};
        ok = frame.dispatch("film_blur_axis", blur, &params, sizeof params, params.light_width, params.light_height);
    }
    if (!ok) {
        return false;
    }
    const char* last = "film_composite_light";
    if (grain != nullptr) {
        const auto g = parameters_of<tavik_film_metal_parameters>(*grain);
        params.grain_frame = static_cast<uint32_t>(g.frame);
        params.grain_amount = static_cast<float>(g.amount);
        last = "film_light_grain";
    }
    GlEffectTexture* composite[] = {input, output, light};
    return frame.dispatch(last, composite, &params, sizeof params, output->width, output->height);
}

bool encode_film_op(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    return encode_film(frame, input, output, op, nullptr);
}

bool film_mode_is(const tavik_gpu_op& op, int mode) {
    return op.kind == tavik::module::kGpuOpKindFilm && parameters_of<tavik_film_metal_parameters>(op).mode == mode;
}

struct LensFlareOp {
    tavik_lens_flare_parameters block;
    double aspect;
};

bool encode_lens_flare(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto l = parameters_of<LensFlareOp>(op);
    if (tavik_lens_flare_is_identity(&l.block, l.aspect) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    tavik_lens_flare_layout layout{};
    if (tavik_lens_flare_layout_for(static_cast<int>(output->width), static_cast<int>(output->height), &l.block,
                                    &layout, l.aspect) != 0) {
        return false;
    }
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("lens_flare", textures, &layout, sizeof layout, output->width, output->height);
}

bool encode_creative(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_creative_parameters>(op);
    if (tavik_creative_validate(&block) != 0) {
        return false;
    }
    if (tavik_creative_is_identity(&block) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    const tavik_creative_transform m = tavik_creative_make_transform(&block);
    CreativeParams params{m.faded_scale,
                          m.faded_offset,
                          m.sharpen,
                          m.vibrance,
                          m.saturation,
                          {m.shadow_r, m.shadow_g, m.shadow_b},
                          {m.highlight_r, m.highlight_g, m.highlight_b},
                          m.has_tint,
                          m.linear_working,
                          output->width,
                          output->height};
    const float* decode = tavik_creative_decode_table();
    const float* thresholds = tavik_color_basic_encode_thresholds();
    GlEffectTexture* decode_texture =
        decode != nullptr ? upload_float_table(frame, std::span<const float>(decode, 65536)) : nullptr;
    GlEffectTexture* threshold_texture =
        thresholds != nullptr ? upload_float_table(frame, std::span<const float>(thresholds, 65536)) : nullptr;
    if (decode_texture == nullptr || threshold_texture == nullptr) {
        return false;
    }
    const uint32_t w = output->width;
    const uint32_t h = output->height;
    if (m.sharpen == 0.0f) {
        GlEffectTexture* textures[] = {input, output, decode_texture, threshold_texture};
        return frame.dispatch("creative", textures, &params, sizeof params, w, h);
    }
    // The unsharp mask: faded codes and luma, the luma's row sums, then the
    // column sums, the sharpen and the colour steps.
    GlEffectTexture* faded = frame.texture({w, h, 6, 0});
    GlEffectTexture* luma = frame.texture({w, h, 3, 0});
    GlEffectTexture* sums = frame.texture({w, h, 3, 0});
    if (faded == nullptr || luma == nullptr || sums == nullptr) {
        return false;
    }
    GlEffectTexture* prepare[] = {input, faded, luma};
    GlEffectTexture* blur[] = {input, sums, luma};
    GlEffectTexture* sharpen[] = {faded, output, decode_texture, threshold_texture, luma, sums};
    return frame.dispatch("creative_prepare", prepare, &params, sizeof params, w, h) &&
           frame.dispatch("creative_blur", blur, &params, sizeof params, w, h) &&
           frame.dispatch("creative_sharpen", sharpen, &params, sizeof params, w, h);
}

bool encode_hsl_secondary(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_hsl_secondary_parameters>(op);
    if (tavik_hsl_secondary_validate(&p) != 0) {
        return false;
    }
    if (tavik_hsl_secondary_is_identity(&p) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    HslSecondaryParams params{};
    const double settings[13] = {p.hue_center,        p.hue_range,          p.hue_feather,
                                 p.saturation_center, p.saturation_range,   p.saturation_feather,
                                 p.lightness_center,  p.lightness_range,    p.lightness_feather,
                                 p.denoise,           p.hue_shift,          p.saturation_adjustment,
                                 p.lightness_adjustment};
    for (int i = 0; i < 13; ++i) {
        params.settings[i] = static_cast<float>(settings[i]);
    }
    params.radius = tavik_hsl_secondary_blur_weights(&p, params.weights);
    params.width = output->width;
    params.height = output->height;
    const uint32_t w = output->width;
    const uint32_t h = output->height;
    if (!(p.denoise > 0.0 || p.blur > 0.0)) {
        GlEffectTexture* textures[] = {input, output};
        return frame.dispatch("hsl_secondary", textures, &params, sizeof params, w, h);
    }
    // The refined mask: selection, median, blur along rows then columns,
    // each pass from one plane into the other.
    GlEffectTexture* mask = frame.texture({w, h, 3, 0});
    GlEffectTexture* other = frame.texture({w, h, 3, 0});
    if (mask == nullptr || other == nullptr) {
        return false;
    }
    GlEffectTexture* select[] = {input, mask};
    if (!frame.dispatch("hsl_secondary_mask", select, &params, sizeof params, w, h)) {
        return false;
    }
    auto pass = [&](const char* kernel) {
        GlEffectTexture* textures[] = {input, other, mask};
        const bool ok = frame.dispatch(kernel, textures, &params, sizeof params, w, h);
        std::swap(mask, other);
        return ok;
    };
    if (p.denoise > 0.0 && !pass("hsl_secondary_denoise")) {
        return false;
    }
    if (p.blur > 0.0) {
        params.vertical = 0;
        if (!pass("hsl_secondary_blur")) {
            return false;
        }
        params.vertical = 1;
        if (!pass("hsl_secondary_blur")) {
            return false;
        }
    }
    GlEffectTexture* apply[] = {input, output, mask};
    return frame.dispatch("hsl_secondary_apply", apply, &params, sizeof params, w, h);
}

// The table's atlas and its index mapping in single precision.
bool encode_lut(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto* lut = parameters_of<const tavik_lut*>(op);
    int atlas_width = 0;
    int atlas_height = 0;
    const float* atlas = tavik_lut_atlas_rgba32f(lut, &atlas_width, &atlas_height);
    if (atlas == nullptr || atlas_width < 1 || atlas_height < 1) {
        return false;
    }
    GlEffectTexture* texture =
        frame.texture({static_cast<uint32_t>(atlas_width), static_cast<uint32_t>(atlas_height), 8, 1});
    if (texture == nullptr || !frame.frame().upload(texture, atlas, size_t{texture->width} * 4 * sizeof(float))) {
        return false;
    }
    LutParams params{};
    const int last = lut->size - 1;
    for (int c = 0; c < 3; ++c) {
        const double scale = last / (static_cast<double>(lut->domain_max[c]) - lut->domain_min[c]);
        params.scale[c] = static_cast<float>(scale);
        params.offset[c] = static_cast<float>(-(lut->domain_min[c] * scale));
    }
    params.last = last;
    params.dimension = lut->dimension;
    params.size = lut->size;
    params.columns = 1;
    if (lut->dimension == 3) {
        tavik_lut_atlas_layout(lut->size, &params.columns, nullptr, nullptr);
    }
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output, texture};
    return frame.dispatch("lut", textures, &params, sizeof params, output->width, output->height);
}

// The picture below an adjustment layer, kept in the frame under the
// snapshot's address for the mix that follows.
bool encode_adjustment_source(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                              const tavik_gpu_op& op) {
    const auto* snapshot = parameters_of<const tavik_adjustment_snapshot*>(op);
    GlEffectTexture* kept = frame.texture({input->width, input->height, 6, 0});
    if (snapshot == nullptr || kept == nullptr) {
        return false;
    }
    frame.frame().keep(snapshot, kept);
    const PlanSize params{input->width, input->height};
    GlEffectTexture* textures[] = {input, output, kept};
    return frame.dispatch("adjustment_snapshot", textures, &params, sizeof params, input->width, input->height);
}

bool encode_adjustment_mix(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto* blend = parameters_of<const tavik_adjustment_blend*>(op);
    if (blend == nullptr || blend->blend_mode < 0 || blend->blend_mode > 22 || !std::isfinite(blend->opacity) ||
        static_cast<uint32_t>(blend->width) != input->width || static_cast<uint32_t>(blend->height) != input->height) {
        return false;
    }
    GlEffectTexture* backdrop = nullptr;
    if (blend->snapshot != nullptr) {
        backdrop = frame.frame().kept(blend->snapshot);
    } else if (blend->backdrop != nullptr) {
        backdrop = frame.texture({input->width, input->height, 6, 1});
        if (backdrop != nullptr && !frame.frame().upload(backdrop, blend->backdrop, size_t{input->width} * 8)) {
            return false;
        }
    }
    if (backdrop == nullptr || backdrop->width != input->width || backdrop->height != input->height) {
        return false;
    }
    const bool weighted = blend->mask != nullptr;
    GlEffectTexture* coverage = frame.texture({weighted ? input->width : 1u, weighted ? input->height : 1u, 4, 1});
    if (coverage == nullptr ||
        (weighted && !frame.frame().upload(coverage, blend->mask, size_t{input->width} * sizeof(float)))) {
        return false;
    }
    float opacity[2];
    float_pair(std::clamp(blend->opacity, 0.0, 1.0), opacity);
    const AdjustmentMixParams params{opacity[0], opacity[1], static_cast<uint32_t>(blend->blend_mode), weighted ? 1u : 0u,
                                     input->width, input->height};
    GlEffectTexture* textures[] = {input, output, backdrop, coverage};
    return frame.dispatch("adjustment_mix", textures, &params, sizeof params, input->width, input->height);
}

bool primaries_uniform_gamma(const tavik_primaries_parameters& block) {
    return block.gamma_mode == 1 && block.gamma[0] != 1.0;
}

// Without the uniform gamma the effect is two per-channel tables, composed
// here into one 16-bit lookup; the uniform gamma's Y'CbCr round trip has a
// kernel of its own.
bool encode_primaries(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_primaries_parameters>(op);
    if (tavik_primaries_validate(&block) != 0) {
        return false;
    }
    if (tavik_primaries_is_identity(&block) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    if (primaries_uniform_gamma(block)) {
        return encode_gl_primaries_uniform_gamma(frame, input, output, block);
    }
    std::unique_ptr<tavik_primaries_plan, void (*)(tavik_primaries_plan*)> plan(tavik_primaries_plan_new(&block, 1),
                                                                                tavik_primaries_plan_free);
    const uint16_t* pre = plan ? tavik_primaries_plan_pre16(plan.get()) : nullptr;
    const uint16_t* post = plan ? tavik_primaries_plan_post16(plan.get()) : nullptr;
    if (pre == nullptr || post == nullptr) {
        return false;
    }
    std::vector<uint16_t> composed(3 * kLutEntries);
    for (size_t c = 0; c < 3; ++c) {
        for (size_t v = 0; v < kLutEntries; ++v) {
            composed[c * kLutEntries + v] = post[c * kLutEntries + pre[c * kLutEntries + v]];
        }
    }
    return encode_lut16(frame, input, output, composed.data(), composed.data() + kLutEntries,
                        composed.data() + 2 * kLutEntries);
}

bool encode_color_key(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_color_key_parameters>(op);
    if (tavik_color_key_validate(&block) != 0) {
        return false;
    }
    const uint32_t w = output->width;
    const uint32_t h = output->height;
    GlEffectTexture* a = frame.texture({w, h, 3, 0});
    GlEffectTexture* b = frame.texture({w, h, 3, 0});
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // Squared distances are integers: keyed where they reach at most the
    // threshold's whole part.
    const auto threshold = static_cast<uint64_t>(std::floor(tavik_color_key_threshold(&block, 257.0)));
    const ColorKeyBaseParams base{257u * block.key_red, 257u * block.key_green, 257u * block.key_blue,
                                  static_cast<uint32_t>(threshold), static_cast<uint32_t>(threshold >> 32), w, h};
    GlEffectTexture* keyed[] = {input, a};
    if (!frame.dispatch("color_key_base", keyed, &base, sizeof base, w, h)) {
        return false;
    }
    const int radius = tavik_color_key_thin_radius(&block);
    if (radius > 0) {
        ColorKeyThinParams thin{radius, 0, block.edge_thin >= 0.0 ? 1u : 0u, w, h};
        GlEffectTexture* across[] = {a, b};
        GlEffectTexture* down[] = {b, a};
        if (!frame.dispatch("color_key_thin", across, &thin, sizeof thin, w, h)) {
            return false;
        }
        thin.vertical = 1;
        if (!frame.dispatch("color_key_thin", down, &thin, sizeof thin, w, h)) {
            return false;
        }
    }
    ColorKeyFeatherParams feather{};
    feather.support = tavik_color_key_feather_support(&block);
    for (int x = -feather.support; x <= feather.support; ++x) {
        const double weight = std::max(block.edge_feather + 1.0 - std::abs(x), 0.0);
        feather.weights[x + feather.support] = static_cast<float>(weight);
        feather.total += static_cast<float>(weight);
    }
    feather.width = w;
    feather.height = h;
    GlEffectTexture* matte = a;
    if (feather.support > 0) {
        GlEffectTexture* across[] = {a, b};
        if (!frame.dispatch("color_key_feather", across, &feather, sizeof feather, w, h)) {
            return false;
        }
        matte = b;
    }
    GlEffectTexture* apply[] = {input, output, matte};
    return frame.dispatch("color_key_apply", apply, &feather, sizeof feather, w, h);
}

bool encode_drop_shadow(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_drop_shadow_parameters>(op);
    tavik_drop_shadow_geometry geometry{};
    if (tavik_drop_shadow_geometry_prepare(&p, &geometry) != 0) {
        return false;
    }
    if (tavik_drop_shadow_is_identity(&p) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    const uint32_t w = output->width;
    const uint32_t h = output->height;
    GlEffectTexture* matte = input;
    uint32_t channel = 3;
    if (geometry.radius > 0) {
        GlEffectTexture* rows = frame.texture({w, h, 3, 0});
        GlEffectTexture* columns = frame.texture({w, h, 3, 0});
        if (rows == nullptr || columns == nullptr) {
            return false;
        }
        DropShadowBlurParams blur{};
        float_pair(p.softness + 1.0, blur.softness_plus_one);
        float_pair(geometry.normaliser, blur.normalization);
        blur.support = geometry.radius;
        blur.channel = 3;
        blur.width = w;
        blur.height = h;
        GlEffectTexture* across[] = {input, rows};
        GlEffectTexture* down[] = {rows, columns};
        if (!frame.dispatch("drop_shadow_blur", across, &blur, sizeof blur, w, h)) {
            return false;
        }
        blur.vertical = 1;
        blur.channel = 0;
        if (!frame.dispatch("drop_shadow_blur", down, &blur, sizeof blur, w, h)) {
            return false;
        }
        matte = columns;
        channel = 0;
    }
    DropShadowApplyParams apply{};
    float_pair(geometry.dx, apply.offset_x);
    float_pair(geometry.dy, apply.offset_y);
    apply.opacity = static_cast<float>(p.opacity);
    apply.color_r = 257.0f * p.color_r;
    apply.color_g = 257.0f * p.color_g;
    apply.color_b = 257.0f * p.color_b;
    apply.shadow_only = p.shadow_only != 0 ? 1u : 0u;
    apply.channel = channel;
    apply.width = w;
    apply.height = h;
    GlEffectTexture* textures[] = {input, output, matte};
    return frame.dispatch("drop_shadow_apply", textures, &apply, sizeof apply, w, h);
}

double four_color_gradient_aspect(const tavik_gpu_op& op) {
    double aspect;
    std::memcpy(&aspect, op.parameters + sizeof op.parameters - sizeof aspect, sizeof aspect);
    return aspect;
}

bool encode_four_color_gradient(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                                const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_four_color_gradient_parameters>(op);
    const double aspect = four_color_gradient_aspect(op);
    if (tavik_four_color_gradient_validate(&p, aspect) != 0) {
        return false;
    }
    if (tavik_four_color_gradient_is_identity(&p, aspect) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    const double w = output->width;
    const double h = output->height;
    FourColorGradientParams params{};
    for (int k = 0; k < 4; ++k) {
        float x[2];
        float y[2];
        float_pair(p.point_x[k] * 2.0 * w, x);
        float_pair(p.point_y[k] * 2.0 * h, y);
        params.point_x_hi[k] = x[0];
        params.point_x_lo[k] = x[1];
        params.point_y_hi[k] = y[0];
        params.point_y_lo[k] = y[1];
        for (int c = 0; c < 3; ++c) {
            params.colors[k * 3 + c] = static_cast<float>(p.color[k][c] / 255.0);
        }
    }
    const double s = 0.015 + 0.003 * p.blend;
    params.scale_x = static_cast<float>(aspect / (2.0 * h));
    params.scale_y = static_cast<float>(1.0 / (2.0 * h));
    params.radius_squared = static_cast<float>(s * s);
    params.noise_scale = static_cast<float>(p.jitter * 0.00015686274509803922);
    params.alpha = static_cast<float>(p.opacity / 100.0);
    params.mode = static_cast<uint32_t>(p.blending_mode);
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("four_color_gradient", textures, &params, sizeof params, output->width, output->height);
}

bool encode_lighting_effects(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                             const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_lighting_effects_parameters>(op);
    if (tavik_lighting_effects_is_identity(&p) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    std::unique_ptr<tavik_lighting_effects_context, void (*)(tavik_lighting_effects_context*)> context(
        tavik_lighting_effects_context_new(static_cast<int>(output->width), static_cast<int>(output->height), 1, &p),
        tavik_lighting_effects_context_free);
    tavik_lighting_effects_values v{};
    if (!context || tavik_lighting_effects_context_values(context.get(), &v) != 0) {
        return false;
    }
    LightingEffectsParams params{};
    float_pair(v.sample_aspect, params.sample_aspect);
    float_pair(v.cx, params.center_x);
    float_pair(v.cy, params.center_y);
    float_pair(v.cos_angle, params.direction_x);
    float_pair(v.sin_angle, params.direction_y);
    float_pair(v.radius * v.radius, params.radius_squared);
    float_pair((v.radius / 2.0) * (v.radius / 2.0), params.minor_squared);
    params.light_type = v.light_type;
    params.lit = v.radius != 0.0 ? 1u : 0u;
    for (int k = 0; k < 3; ++k) {
        params.ambient[k] = static_cast<uint32_t>(v.ambient[k]);
        params.light[k] = static_cast<uint32_t>(v.light[k]);
    }
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("lighting_effects", textures, &params, sizeof params, output->width, output->height);
}

struct DisplayTransformOp {
    int32_t target, input_linear;
};

bool encode_display_transform(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                              const tavik_gpu_op& op) {
    const auto d = parameters_of<DisplayTransformOp>(op);
    const float* decode = nullptr;
    const uint16_t* encode = nullptr;
    if (tavik_display_transform_tables(d.target, &decode, &encode) != 0) {
        return false;
    }
    // The encode table's 2^20 + 1 entries: 4096 x 256 texels and the last
    // one as a parameter. Scene-linear targets bind an unfilled stand-in.
    GlEffectTexture* decode_texture = upload_float_table(frame, std::span<const float>(decode, 65536));
    GlEffectTexture* encode_texture = frame.texture({4096, encode != nullptr ? 256u : 1u, 2, 1});
    if (decode_texture == nullptr || encode_texture == nullptr ||
        (encode != nullptr && !frame.frame().upload(encode_texture, encode, 4096 * sizeof(uint16_t)))) {
        return false;
    }
    const DisplayTransformParams params{static_cast<uint32_t>(d.target), d.input_linear != 0 ? 1u : 0u,
                                        output->width, output->height,
                                        encode != nullptr ? uint32_t{encode[4096 * 256]} : 0u};
    GlEffectTexture* textures[] = {input, output, decode_texture, encode_texture};
    return frame.dispatch("display_transform", textures, &params, sizeof params, output->width, output->height);
}

// The 43 kinds by number; a kind without an encoder yet runs on the CPU.
constexpr std::array<Encoder, tavik::module::kGpuOpKindCount + 1> kEncoders = [] {
    std::array<Encoder, tavik::module::kGpuOpKindCount + 1> table{};
    table[tavik::module::kGpuOpKindPosterize] = encode_posterize;
    table[tavik::module::kGpuOpKindLevels] = encode_levels;
    table[tavik::module::kGpuOpKindCineon] = encode_cineon;
    table[tavik::module::kGpuOpKindColorTone] = encode_color_tone;
    table[tavik::module::kGpuOpKindOrientation] = encode_orientation;
    table[tavik::module::kGpuOpKindBlockDissolve] = encode_block_dissolve;
    table[tavik::module::kGpuOpKindRgbCurves] = encode_rgb_curves;
    table[tavik::module::kGpuOpKindSharpen] = encode_sharpen;
    table[tavik::module::kGpuOpKindMosaic] = encode_mosaic;
    table[tavik::module::kGpuOpKindFindEdges] = encode_find_edges;
    table[tavik::module::kGpuOpKindGaussianBlur] = encode_gaussian_blur;
    table[tavik::module::kGpuOpKindMirror] = encode_mirror;
    table[tavik::module::kGpuOpKindTint] = encode_tint;
    table[tavik::module::kGpuOpKindChannelMixer] = encode_channel_mixer;
    table[tavik::module::kGpuOpKindColorPass] = encode_color_pass;
    table[tavik::module::kGpuOpKindWave] = encode_wave;
    table[tavik::module::kGpuOpKindTimecode] = encode_timecode;
    table[tavik::module::kGpuOpKindVignette] = encode_vignette;
    table[tavik::module::kGpuOpKindHueSatCurves] = encode_hue_sat_curves;
    table[tavik::module::kGpuOpKindDisplayTransform] = encode_display_transform;
    table[tavik::module::kGpuOpKindColorBasic] = encode_color_basic;
    table[tavik::module::kGpuOpKindWorkingSpace] = encode_working_space;
    table[tavik::module::kGpuOpKindColorWheels] = encode_color_wheels;
    table[tavik::module::kGpuOpKindTrackMatte] = encode_track_matte;
    table[tavik::module::kGpuOpKindTransition] = encode_transition;
    table[tavik::module::kGpuOpKindFilm] = encode_film_op;
    table[tavik::module::kGpuOpKindLensFlare] = encode_lens_flare;
    table[tavik::module::kGpuOpKindCreative] = encode_creative;
    table[tavik::module::kGpuOpKindHslSecondary] = encode_hsl_secondary;
    table[tavik::module::kGpuOpKindLut] = encode_lut;
    table[tavik::module::kGpuOpKindAdjustmentSource] = encode_adjustment_source;
    table[tavik::module::kGpuOpKindAdjustmentMix] = encode_adjustment_mix;
    table[tavik::module::kGpuOpKindPrimaries] = encode_primaries;
    table[tavik::module::kGpuOpKindColorKey] = encode_color_key;
    table[tavik::module::kGpuOpKindDropShadow] = encode_drop_shadow;
    table[tavik::module::kGpuOpKindLightingEffects] = encode_lighting_effects;
    table[tavik::module::kGpuOpKindFourColorGradient] = encode_four_color_gradient;
    // Geometric warps (their own unit).
    table[tavik::module::kGpuOpKindCornerPin] = encode_gl_corner_pin;
    table[tavik::module::kGpuOpKindBasic3d] = encode_gl_basic_3d;
    table[tavik::module::kGpuOpKindMagnify] = encode_gl_magnify;
    table[tavik::module::kGpuOpKindUltraKey] = encode_gl_ultra_key;
    table[tavik::module::kGpuOpKindWarpStabilizer] = encode_gl_warp_stabilizer;
    return table;
}();

constexpr const char* kEffectKernels[] = {
    "plan_rgba8",      "film_grain",     "film_extract_light", "film_blur_axis",        "film_composite_light",
    "film_light_grain",      "tint",           "tint_lut16",         "posterize",             "channel_mixer",
    "color_pass",      "lut16",          "hue_sat_curves",     "vignette",              "mirror_cardinal",
    "find_edges",      "wave",           "orientation",        "block_dissolve",        "timecode",
    "sharpen_display", "sharpen_linear", "mosaic_tiles",       "mosaic_expand",         "rgb_curves",
    "yuv420p_rgba64",  "gaussian_blur_rows", "gaussian_blur_columns",
    "display_transform", "color_basic", "working_space", "color_wheels", "track_matte", "sharpen_display_tint_lut16", "nv12_rgba64", "transition", "lens_flare", "creative", "creative_prepare", "creative_blur", "creative_sharpen",
    "hsl_secondary", "hsl_secondary_mask", "hsl_secondary_denoise", "hsl_secondary_blur", "hsl_secondary_apply",
    "lut", "adjustment_snapshot", "adjustment_mix",
    "color_key_base", "color_key_thin", "color_key_feather", "color_key_apply",
    "drop_shadow_blur", "drop_shadow_apply", "lighting_effects", "four_color_gradient",
    "corner_pin", "basic_3d_specular", "warp_mesh", "magnify", "mirror", "primaries_uniform_gamma",
    "ultra_key_matte", "ultra_key_neighbourhood", "ultra_key_final",
};

bool swaps_size(const tavik_gpu_op& op) {
    if (op.kind != tavik::module::kGpuOpKindOrientation) {
        return false;
    }
    const auto o = parameters_of<OrientationOp>(op);
    return o.rotation % 180 != 0;
}

int32_t scaled_coefficient(int k) {
    const double v = std::floor(static_cast<double>(k) * 257.0 / 2048.0 + 0.5);
    return static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
}

} // namespace

GlEffectTexture* GlFrame::texture(const EffectTextureRequest& request) {
    static constexpr GlPixelFormat kCodes[] = {GlPixelFormat::r8ui,    GlPixelFormat::r8ui,     GlPixelFormat::r16ui,
                                               GlPixelFormat::r32ui,   GlPixelFormat::r32f,     GlPixelFormat::rgba8ui,
                                               GlPixelFormat::rgba16ui, GlPixelFormat::rgba32ui, GlPixelFormat::rgba32f};
    // Code 1 (two 8-bit channels) is a format GL frames do not lend.
    if (request.format < 0 || request.format > 8 || request.format == 1) {
        return nullptr;
    }
    return frame_.texture({request.width, request.height, kCodes[request.format], request.storage});
}

bool GlFrame::dispatch(const char* kernel, std::span<GlEffectTexture* const> textures, const void* parameters,
                       size_t length, uint32_t width, uint32_t height, uint32_t threadgroup_width) {
    return frame_.dispatch(kGlEffectsLibrary, kernel, textures, parameters, length, width, height, threadgroup_width);
}

bool gl_gpu_op_kind_encoded(int kind) {
    return kind >= 1 && kind <= tavik::module::kGpuOpKindCount && kEncoders[static_cast<size_t>(kind)] != nullptr;
}

bool gl_gpu_plan_encodable(const tavik_gpu_plan& plan) {
    const bool source = plan.rgba64 != nullptr || plan.y_plane != nullptr;
    auto encodable = [](const tavik_gpu_op& op) {
        if (op.kind == tavik::module::kGpuOpKindAdjustmentMix) {
            const auto* blend = parameters_of<const tavik_adjustment_blend*>(op);
            return blend != nullptr && blend->blend_mode >= 0 && blend->blend_mode <= 22;
        }
        if (op.kind == tavik::module::kGpuOpKindTransition) {
            const tavik_gpu_transition_op t = transition_of(op);
            return t.nested_plan == nullptr ||
                   (gl_gpu_plan_encodable(*t.nested_plan) &&
                    (t.nested_plan->rgba64 != nullptr ||
                     (t.nested_plan->colorspace == 709 && t.nested_plan->full_range == 0)));
        }
        return gl_gpu_op_kind_encoded(op.kind);
    };
    return source && std::all_of(plan.operations, plan.operations + std::clamp(plan.operation_count, 0, 64), encodable);
}

std::span<const char* const> gl_gpu_effect_kernels() { return kEffectKernels; }

void prewarm_gl_gpu_effects(const tavik_gl_effect_context* handle, bool wait) {
    const std::vector<std::string> kernels(std::begin(kEffectKernels), std::end(kEffectKernels));
    prewarm_gl_effect(handle, kGlEffectsLibrary, gl_shader_library_text(), kernels, wait);
}

bool upload_gl_plan_source(GlEffectFrame& frame, const tavik_gpu_plan& plan, GlPlanSource& source) {
    source = {};
    const auto width = static_cast<uint32_t>(plan.source_width);
    const auto height = static_cast<uint32_t>(plan.source_height);
    if (plan.source_width < 1 || plan.source_height < 1) {
        return false;
    }
    if (plan.rgba64 != nullptr) {
        source.rgba64 = frame.texture({width, height, GlPixelFormat::rgba16ui, 1});
        return source.rgba64 != nullptr && frame.upload(source.rgba64, plan.rgba64, size_t{width} * 8);
    }
    // Hardware and Direct3D frames never reach this back end.
    if (plan.hardware_frame != nullptr || plan.d3d11_frame != nullptr) {
        return false;
    }
    if (plan.compositor.source != nullptr) {
        return true;
    }
    if (plan.y_plane == nullptr || plan.u_plane == nullptr || plan.v_plane == nullptr || width % 2 != 0 ||
        height % 2 != 0 || plan.y_stride < plan.source_width || plan.u_stride < plan.source_width / 2 ||
        plan.v_stride < plan.source_width / 2) {
        return false;
    }
    source.y = frame.texture({width, height, GlPixelFormat::r8ui, 1});
    source.u = frame.texture({width / 2, height / 2, GlPixelFormat::r8ui, 1});
    source.v = frame.texture({width / 2, height / 2, GlPixelFormat::r8ui, 1});
    return source.y != nullptr && source.u != nullptr && source.v != nullptr &&
           frame.upload(source.y, plan.y_plane, static_cast<size_t>(plan.y_stride)) &&
           frame.upload(source.u, plan.u_plane, static_cast<size_t>(plan.u_stride)) &&
           frame.upload(source.v, plan.v_plane, static_cast<size_t>(plan.v_stride));
}

GlEffectTexture* encode_gl_plan_source(GlEffectFrame& frame, const tavik_gpu_plan& plan, const GlPlanSource& source,
                                       GlEffectTexture* output) {
    if (source.rgba64 != nullptr) {
        return source.rgba64;
    }
    // Luma and chroma planes (4:2:0 bi-planar, the chroma as an R8UI
    // texture of Cb, Cr pairs) come only with hardware frames.
    const bool biplanar = source.luma != nullptr && source.chroma != nullptr;
    if (!biplanar && (source.y == nullptr || source.u == nullptr || source.v == nullptr)) {
        return nullptr;
    }
    if (plan.colorspace != 709 || plan.full_range != 0) {
        return nullptr;
    }
    GlEffectTexture* luma = biplanar ? source.luma : source.y;
    if (biplanar && (source.chroma->width < (luma->width + 1) / 2 * 2 || source.chroma->height < (luma->height + 1) / 2)) {
        return nullptr;
    }
    // crv, cbu, cgu, cgv of the scaler's BT.709 table.
    const int* k = sws_getCoefficients(SWS_CS_ITU709);
    Yuv420pParams params{8192,
                         9576,
                         scaled_coefficient(k[0]),
                         scaled_coefficient(-k[3]),
                         scaled_coefficient(-k[2]),
                         scaled_coefficient(k[1]),
                         luma->width,
                         luma->height};
    GlEffectTexture* out =
        output != nullptr ? output : frame.texture({luma->width, luma->height, GlPixelFormat::rgba16ui, 0});
    if (!is_picture(out) || out->width != luma->width || out->height != luma->height) {
        return nullptr;
    }
    GlEffectTexture* planar[] = {source.y, source.u, source.v, out};
    GlEffectTexture* paired[] = {source.luma, source.chroma, out};
    const std::span<GlEffectTexture* const> textures = biplanar ? std::span<GlEffectTexture* const>(paired)
                                                                : std::span<GlEffectTexture* const>(planar);
    return frame.dispatch(kGlEffectsLibrary, biplanar ? "nv12_rgba64" : "yuv420p_rgba64", textures, &params,
                          sizeof params, params.width, params.height)
               ? out
               : nullptr;
}

bool encode_gl_gpu_op(GlEffectFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    if (!tavik_gpu_op_valid(&op) || !is_picture(input) || !is_picture(output)) {
        return false;
    }
    const bool swap = swaps_size(op);
    const uint32_t width = swap ? input->height : input->width;
    const uint32_t height = swap ? input->width : input->height;
    if (output->width != width || output->height != height) {
        return false;
    }
    if (op.kind == tavik::module::kGpuOpKindOrientation) {
        const auto o = parameters_of<OrientationOp>(op);
        if (static_cast<uint32_t>(o.source_width) != input->width ||
            static_cast<uint32_t>(o.source_height) != input->height) {
            return false;
        }
    }
    if (!gl_gpu_op_kind_encoded(op.kind)) {
        return false;
    }
    GlFrame adapter(frame);
    return kEncoders[static_cast<size_t>(op.kind)](adapter, input, output, op);
}

GlEffectTexture* encode_gl_gpu_plan(GlEffectFrame& frame, const tavik_gpu_plan& plan, GlEffectTexture* input,
                                    GlEffectTexture* spare) {
    if (input == nullptr || plan.operation_count <= 0) {
        return input;
    }
    if (plan.operation_count > kTavikGpuPlanMaxOperations) {
        return nullptr;
    }
    uint32_t width = input->width;
    uint32_t height = input->height;
    for (int i = 0; i < plan.operation_count; ++i) {
        const tavik_gpu_op& op = plan.operations[i];
        if (swaps_size(op)) {
            std::swap(width, height);
        }
        GlEffectTexture* output = spare != nullptr && spare->width == width && spare->height == height &&
                                          is_picture(spare)
                                      ? spare
                                      : frame.texture({width, height, GlPixelFormat::rgba16ui, 0});
        if (output == nullptr) {
            return nullptr;
        }
        // Whether the next operations are of these kinds, valid, and keep the size.
        auto followed_by = [&](std::initializer_list<int> kinds) {
            int at = i;
            for (int kind : kinds) {
                if (at >= plan.operation_count || plan.operations[at].kind != kind ||
                    !tavik_gpu_op_valid(&plan.operations[at])) {
                    return false;
                }
                ++at;
            }
            return is_picture(input) && is_picture(output) && output->width == input->width &&
                   output->height == input->height;
        };
        GlFrame adapter(frame);
        using tavik::module::kGpuOpKindLevels;
        using tavik::module::kGpuOpKindSharpen;
        using tavik::module::kGpuOpKindTint;
        // A display sharpen, a tint and levels run as one pass; tint then
        // levels as one pass with a single table lookup.
        if (followed_by({kGpuOpKindSharpen, kGpuOpKindTint, kGpuOpKindLevels}) &&
            encode_sharpen_tint_lut16(adapter, input, output, op, plan.operations[i + 1], plan.operations[i + 2])) {
            i += 2;
            spare = input;
            input = output;
            continue;
        }
        // A glow's composite and a grain after it share one pass.
        if (followed_by({tavik::module::kGpuOpKindFilm, tavik::module::kGpuOpKindFilm}) && film_mode_is(op, 1) &&
            film_mode_is(plan.operations[i + 1], 0) &&
            parameters_of<tavik_film_metal_parameters>(op).amount != 0.0 &&
            encode_film(adapter, input, output, op, &plan.operations[i + 1])) {
            ++i;
            spare = input;
            input = output;
            continue;
        }
        if (followed_by({kGpuOpKindTint, kGpuOpKindLevels}) &&
            encode_tint_lut16(adapter, input, output, op, plan.operations[i + 1])) {
            ++i;
            spare = input;
            input = output;
            continue;
        }
        if (!encode_gl_gpu_op(frame, input, output, op)) {
            return nullptr;
        }
        spare = input;
        input = output;
    }
    return input;
}

bool encode_gl_plan_rgba8(GlEffectFrame& frame, GlEffectTexture* input, GlEffectTexture* output) {
    if (!is_picture(input) || output == nullptr || output->format != GlPixelFormat::rgba8ui ||
        output->width != input->width || output->height != input->height) {
        return false;
    }
    const PlanSize params{input->width, input->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch(kGlEffectsLibrary, "plan_rgba8", textures, &params, sizeof params, (input->width + 1) / 2,
                          input->height);
}

GlEffectTexture* upload_lut16(GlFrame& frame, std::span<const uint16_t> packed, uint32_t rows[3]) {
    if (packed.size() != kLutEntries && packed.size() != 3 * kLutEntries) {
        return nullptr;
    }
    const bool three = packed.size() == 3 * kLutEntries;
    GlEffectTexture* table = frame.texture({256, static_cast<uint32_t>(packed.size() / 256), 2, 1});
    if (table == nullptr || !frame.frame().upload(table, packed.data(), 512)) {
        return nullptr;
    }
    rows[0] = 0;
    rows[1] = three ? 256 : 0;
    rows[2] = three ? 512 : 0;
    return table;
}

bool encode_packed_lut16(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                         std::span<const uint16_t> packed) {
    uint32_t rows[3];
    GlEffectTexture* table = upload_lut16(frame, packed, rows);
    if (table == nullptr) {
        return false;
    }
    const Lut16Params params{input->width, input->height, rows[0], rows[1], rows[2]};
    GlEffectTexture* textures[] = {input, output, table};
    return frame.dispatch("lut16", textures, &params, sizeof params, input->width, input->height);
}

bool encode_lut16(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const uint16_t* red,
                  const uint16_t* green, const uint16_t* blue) {
    if (red == nullptr || green == nullptr || blue == nullptr) {
        return false;
    }
    const size_t bytes = kLutEntries * sizeof(uint16_t);
    if (std::memcmp(red, green, bytes) == 0 && std::memcmp(red, blue, bytes) == 0) {
        return encode_packed_lut16(frame, input, output, {red, kLutEntries});
    }
    std::vector<uint16_t> packed(3 * kLutEntries);
    std::memcpy(packed.data(), red, bytes);
    std::memcpy(packed.data() + kLutEntries, green, bytes);
    std::memcpy(packed.data() + 2 * kLutEntries, blue, bytes);
    return encode_packed_lut16(frame, input, output, packed);
}

int run_gl_gpu_plan(const tavik_gl_effect_context* handle, const tavik_gpu_plan& plan, uint16_t* pixels) {
    if (pixels == nullptr || !gl_gpu_plan_encodable(plan) ||
        !tavik_gpu_plan_valid(&plan, plan.output_width, plan.output_height)) {
        return 1;
    }
    // Only limited-range BT.709 YUV has a GPU conversion.
    if (plan.rgba64 == nullptr && (plan.colorspace != 709 || plan.full_range != 0)) {
        return 1;
    }
    GlEffectFrame frame(handle);
    if (!frame.admitted()) {
        return 1;
    }
    GlPlanSource source;
    if (!upload_gl_plan_source(frame, plan, source)) {
        return 2;
    }
    GlEffectTexture* input = encode_gl_plan_source(frame, plan, source, nullptr);
    if (input == nullptr) {
        return 2;
    }
    // A CPU-visible spare lets the result land where it can be read back.
    GlEffectTexture* spare = frame.texture({input->width, input->height, GlPixelFormat::rgba16ui, 1});
    GlEffectTexture* result = encode_gl_gpu_plan(frame, plan, input, spare);
    if (result == nullptr) {
        return 2;
    }
    if (result->storage != 1) {
        GlEffectTexture* visible = frame.texture({result->width, result->height, GlPixelFormat::rgba16ui, 1});
        if (visible == nullptr || !frame.copy_texture(result, visible)) {
            return 2;
        }
        result = visible;
    }
    if (result->width != static_cast<uint32_t>(plan.output_width) ||
        result->height != static_cast<uint32_t>(plan.output_height)) {
        return 2;
    }
    return frame.download(result, pixels, size_t{result->width} * 8) ? 0 : 2;
}

} // namespace tavik
