// GPU plans as GL work: the plan's source uploaded (rgba64) or converted
// (YUV 4:2:0), each operation dispatched to its effect's encoder, 16-bit
// lookup tables, and the 8-bit result. A kind without a GL kernel in this
// build is refused, and the caller runs the plan on the CPU.
#pragma once

#include "effect_gl.hpp"
#include "gpu_plan.hpp"

#include <cstdint>
#include <cstring>
#include <span>

namespace tavik {

// An operation's parameter block as the effect's record.
template <typename T>
T parameters_of(const tavik_gpu_op& op) {
    static_assert(sizeof(T) <= sizeof(op.parameters));
    T value;
    std::memcpy(&value, op.parameters, sizeof value);
    return value;
}

// The encoders' texture request: format codes 0 R8UI, 1 RG8UI, 2 R16UI,
// 3 R32UI, 4 R32F, 5 RGBA8UI, 6 RGBA16UI, 7 RGBA32UI, 8 RGBA32F.
struct EffectTextureRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    int format = 6;
    int storage = 0;
};

// The encoders' view of a frame: textures by format code and dispatches
// of the effects library.
class GlFrame {
  public:
    explicit GlFrame(GlEffectFrame& frame) : frame_(frame) {}
    GlEffectTexture* texture(const EffectTextureRequest& request);
    bool dispatch(const char* kernel, std::span<GlEffectTexture* const> textures, const void* parameters,
                  size_t length, uint32_t width, uint32_t height, uint32_t threadgroup_width = 0);
    GlEffectFrame& frame() { return frame_; }

  private:
    GlEffectFrame& frame_;
};

inline constexpr const char* kGlEffectsLibrary = "tavik.gpu_effects";
inline constexpr const char* kGlFrameFormatLibrary = "tavik.frame_format";

// The six source slots: rgba64; Y, U, V; the luma and chroma planes of a
// hardware frame (never filled here: no hardware frames reach this back end).
struct GlPlanSource {
    GlEffectTexture* rgba64 = nullptr;
    GlEffectTexture* y = nullptr;
    GlEffectTexture* u = nullptr;
    GlEffectTexture* v = nullptr;
    GlEffectTexture* luma = nullptr;
    GlEffectTexture* chroma = nullptr;
};

struct PlanSize {
    uint32_t width, height;
};
struct Lut16Params {
    uint32_t width, height, row_r, row_g, row_b;
};
struct Yuv420pParams {
    int32_t y_offset, y_coeff, v2r, v2g, u2g, u2b;
    uint32_t width, height;
};
struct PosterizeParams {
    uint32_t intervals, width, height;
};
struct OrientationParams {
    uint32_t rotation, flip, width, height;
};
struct BlockDissolveParams {
    uint32_t block_width, block_height, threshold_lo, threshold_hi, width, height;
};
struct SharpenParams {
    uint32_t weight_r, weight_g, weight_b;
    int32_t amount_q16_;
    uint32_t width, height;
};
struct MosaicParams {
    uint32_t blocks_x, blocks_y, sharp, width, height;
};
struct FindEdgesParams {
    uint32_t blend_q16, width, height;
};
struct GaussianBlurParams {
    float nu, boundary, postscale;
    uint32_t width, height;
};
struct MirrorParams {
    uint32_t cardinal, width, height;
};
// Doubles travel as their two 32-bit words (low first): the kernels round
// as the CPU's doubles do.
struct TintParams {
    uint32_t slope_bits[6];
    uint32_t black[3];
    uint32_t amount_bits[2];
    uint32_t rest_bits[2];
    uint32_t width, height;
};
struct TintLut16Params {
    TintParams tint;
    uint32_t row_r, row_g, row_b;
};
struct SharpenTintLut16Params {
    SharpenParams sharpen;
    TintLut16Params tint_lut16;
};
struct ColorPassParams {
    uint32_t target_bits[2];
    uint32_t limit_bits[2];
    uint32_t width, height;
};
struct TimecodeParams {
    int32_t scale, box_x, box_y, box_width, box_height, text_x, text_y, length;
    uint8_t rows[224];
    uint32_t width, height;
};
struct VignetteParams {
    float inverse_dmax_squared;
    uint32_t brighten, width, height;
};
struct ChannelMixerParams {
    uint32_t weight_bits[6];
    uint32_t width, height;
};
struct RgbCurvesParams {
    uint32_t width, height;
};
struct ColorBasicParams {
    float brightness, contrast, saturation, exposure_gain, gain_r, gain_g, gain_b;
    uint32_t linear_working, width, height;
};
struct WorkingSpaceParams {
    float matrix[9];
    float peak;
    uint32_t convert, hdr, hlg, output_linear, width, height;
};
struct ColorWheelsParams {
    float shifts[9];
    uint32_t linear_working, width, height;
};
struct TrackMatteParams {
    uint32_t mode, reverse, matte_width, matte_height, width, height;
};
struct TransitionParams {
    uint32_t kind, width, height, share_axis, endpoint, integer;
    float progress, c0, c1, c2;
};
struct FilmParams {
    uint32_t width, height, light_width, light_height, scale, radius, vertical, frame;
    float amount, threshold;
    uint32_t pad[2];
    uint32_t grain_frame;
    float grain_amount;
};
struct CreativeParams {
    float faded_scale, faded_offset, sharpen, vibrance, saturation;
    float shadow_tint[3], highlight_tint[3];
    int32_t has_tint, linear_working;
    uint32_t width, height;
};
struct HslSecondaryParams {
    float settings[13]; // centres, ranges, feathers; denoise; hue shift and the two adjustments
    int32_t radius;
    uint32_t vertical, width, height;
    float weights[31];
};
struct LutParams {
    float scale[3], offset[3];
    int32_t last, dimension, size, columns;
    uint32_t width, height;
};
struct AdjustmentMixParams {
    float opacity_hi, opacity_lo;
    uint32_t mode, weighted, width, height;
};
struct ColorKeyBaseParams {
    uint32_t key_red, key_green, key_blue, threshold_lo, threshold_hi, width, height;
};
struct ColorKeyThinParams {
    int32_t radius;
    uint32_t vertical, grow_transparent, width, height;
};
struct ColorKeyFeatherParams {
    int32_t support;
    float weights[21];
    float total;
    uint32_t width, height;
};
struct DropShadowBlurParams {
    float softness_plus_one[2], normalization[2];
    int32_t support;
    uint32_t vertical, channel, width, height;
};
struct DropShadowApplyParams {
    float offset_x[2], offset_y[2];
    float opacity, color_r, color_g, color_b;
    uint32_t shadow_only, channel, width, height;
};
struct LightingEffectsParams {
    float sample_aspect[2], center_x[2], center_y[2], direction_x[2], direction_y[2], radius_squared[2],
        minor_squared[2];
    int32_t light_type;
    uint32_t lit, ambient[3], light[3], width, height;
};
struct FourColorGradientParams {
    float point_x_hi[4], point_x_lo[4], point_y_hi[4], point_y_lo[4];
    float colors[12];
    float scale_x, scale_y, radius_squared, noise_scale, alpha;
    uint32_t mode, width, height;
};
struct DisplayTransformParams {
    uint32_t display, input_linear, width, height, last;
};

// A value as the nearest float and the float nearest its remainder (long
// double takes every double exactly and carries more of a computed value).
inline void float_pair(long double value, float pair[2]) {
    pair[0] = static_cast<float>(value);
    pair[1] = static_cast<float>(value - static_cast<long double>(pair[0]));
}

bool upload_gl_plan_source(GlEffectFrame& frame, const tavik_gpu_plan& plan, GlPlanSource& source);
GlEffectTexture* encode_gl_plan_source(GlEffectFrame& frame, const tavik_gpu_plan& plan, const GlPlanSource& source,
                                       GlEffectTexture* output);
GlEffectTexture* encode_gl_gpu_plan(GlEffectFrame& frame, const tavik_gpu_plan& plan, GlEffectTexture* input,
                                    GlEffectTexture* spare);
bool encode_gl_gpu_op(GlEffectFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op);
bool encode_gl_plan_rgba8(GlEffectFrame& frame, GlEffectTexture* input, GlEffectTexture* output);

// Three 65,536-entry tables; one is packed when all three agree.
bool encode_lut16(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const uint16_t* red,
                  const uint16_t* green, const uint16_t* blue);
bool encode_packed_lut16(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                         std::span<const uint16_t> packed);
GlEffectTexture* upload_lut16(GlFrame& frame, std::span<const uint16_t> packed, uint32_t rows[3]);

// Whether this build can encode an operation of the kind.
bool gl_gpu_op_kind_encoded(int kind);
// Whether every operation of the plan (and its source) can run here.
bool gl_gpu_plan_encodable(const tavik_gpu_plan& plan);

// The effect library's kernels, in prewarm order.
std::span<const char* const> gl_gpu_effect_kernels();
void prewarm_gl_gpu_effects(const tavik_gl_effect_context* handle, bool wait);

// Runs a whole plan on the GPU and reads its rgba64 result into `pixels`
// (output width x height, rows of width x 8 bytes): 0 done, 1 not possible
// here (the pixels are untouched), 2 GPU failure.
int run_gl_gpu_plan(const tavik_gl_effect_context* handle, const tavik_gpu_plan& plan, uint16_t* pixels);

} // namespace tavik
