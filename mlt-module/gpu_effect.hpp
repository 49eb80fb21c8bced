// The GPU operation record and the per-effect descriptor through which the
// plan recognises, plans and runs the module's filters.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

struct tavik_gpu_op {
    int32_t kind;
    // The union of every effect's parameter block; the plan zeroes it before
    // a filter fills it.
    alignas(8) unsigned char parameters[200];
};

using tavik_gpu_operation_fn = int (*)(mlt_filter, mlt_frame, tavik_gpu_op*, int* active);
using tavik_gpu_apply_cpu_fn = int (*)(uint16_t* pixels, int width, int height, const tavik_gpu_op*);
using tavik_gpu_mark_output_fn = void (*)(mlt_frame, const tavik_gpu_op*, int width, int height);

struct tavik_gpu_effect {
    const char* const* service_names; // ended by an empty entry
    int32_t kind;
    mlt_get_image get_image;
    tavik_gpu_operation_fn operation;
    tavik_gpu_apply_cpu_fn apply_cpu;
    tavik_gpu_mark_output_fn mark_output; // may be null
};

// One descriptor per GPU-capable service unit, exported under its name.
extern const tavik_gpu_effect tavik_gpu_effect_levels;
extern const tavik_gpu_effect tavik_gpu_effect_gaussian_blur;
extern const tavik_gpu_effect tavik_gpu_effect_sharpen;
extern const tavik_gpu_effect tavik_gpu_effect_find_edges;
extern const tavik_gpu_effect tavik_gpu_effect_mosaic;
extern const tavik_gpu_effect tavik_gpu_effect_posterize;
extern const tavik_gpu_effect tavik_gpu_effect_vignette;
extern const tavik_gpu_effect tavik_gpu_effect_block_dissolve;
extern const tavik_gpu_effect tavik_gpu_effect_wave;
extern const tavik_gpu_effect tavik_gpu_effect_adjustment_source;
extern const tavik_gpu_effect tavik_gpu_effect_adjustment_mix;
extern const tavik_gpu_effect tavik_gpu_effect_transition;
extern const tavik_gpu_effect tavik_gpu_effect_corner_pin;
extern const tavik_gpu_effect tavik_gpu_effect_basic_3d;
extern const tavik_gpu_effect tavik_gpu_effect_warp_stabilizer;
extern const tavik_gpu_effect tavik_gpu_effect_working_space;
extern const tavik_gpu_effect tavik_gpu_effect_display_transform;
extern const tavik_gpu_effect tavik_gpu_effect_orientation;
extern const tavik_gpu_effect tavik_gpu_effect_background_normalize;
extern const tavik_gpu_effect tavik_gpu_effect_color_basic;
extern const tavik_gpu_effect tavik_gpu_effect_tint;
extern const tavik_gpu_effect tavik_gpu_effect_channel_mixer;
extern const tavik_gpu_effect tavik_gpu_effect_cineon;
extern const tavik_gpu_effect tavik_gpu_effect_primaries;
extern const tavik_gpu_effect tavik_gpu_effect_lut;
extern const tavik_gpu_effect tavik_gpu_effect_color_tone;
extern const tavik_gpu_effect tavik_gpu_effect_color_key;
extern const tavik_gpu_effect tavik_gpu_effect_color_pass;
extern const tavik_gpu_effect tavik_gpu_effect_track_matte;
extern const tavik_gpu_effect tavik_gpu_effect_color_wheels;
extern const tavik_gpu_effect tavik_gpu_effect_rgb_curves;
extern const tavik_gpu_effect tavik_gpu_effect_hue_sat_curves;
extern const tavik_gpu_effect tavik_gpu_effect_creative;
extern const tavik_gpu_effect tavik_gpu_effect_hsl_secondary;
extern const tavik_gpu_effect tavik_gpu_effect_ultra_key;
extern const tavik_gpu_effect tavik_gpu_effect_magnify;
extern const tavik_gpu_effect tavik_gpu_effect_mirror;
extern const tavik_gpu_effect tavik_gpu_effect_drop_shadow;
extern const tavik_gpu_effect tavik_gpu_effect_lighting_effects;
extern const tavik_gpu_effect tavik_gpu_effect_four_color_gradient;
extern const tavik_gpu_effect tavik_gpu_effect_timecode;
extern const tavik_gpu_effect tavik_gpu_effect_lens_flare;
extern const tavik_gpu_effect tavik_gpu_effect_film;

} // extern "C"

namespace tavik::module {

inline constexpr int kGpuOpKindFilm = 1;
inline constexpr int kGpuOpKindTint = 2;
inline constexpr int kGpuOpKindPosterize = 3;
inline constexpr int kGpuOpKindLevels = 4;
inline constexpr int kGpuOpKindChannelMixer = 5;
inline constexpr int kGpuOpKindColorPass = 6;
inline constexpr int kGpuOpKindColorBasic = 7;
inline constexpr int kGpuOpKindCineon = 8;
inline constexpr int kGpuOpKindWorkingSpace = 9;
inline constexpr int kGpuOpKindPrimaries = 10;
inline constexpr int kGpuOpKindColorTone = 11;
inline constexpr int kGpuOpKindColorWheels = 12;
inline constexpr int kGpuOpKindHslSecondary = 13;
inline constexpr int kGpuOpKindHueSatCurves = 14;
inline constexpr int kGpuOpKindCreative = 15;
inline constexpr int kGpuOpKindVignette = 16;
inline constexpr int kGpuOpKindMirror = 17;
inline constexpr int kGpuOpKindFindEdges = 18;
inline constexpr int kGpuOpKindWave = 19;
inline constexpr int kGpuOpKindBlockDissolve = 21;
inline constexpr int kGpuOpKindFourColorGradient = 22;
inline constexpr int kGpuOpKindBackgroundNormalize = 23;
inline constexpr int kGpuOpKindCornerPin = 24;
inline constexpr int kGpuOpKindSharpen = 33;
inline constexpr int kGpuOpKindUltraKey = 34;
inline constexpr int kGpuOpKindMosaic = 38;
inline constexpr int kGpuOpKindGaussianBlur = 42;
inline constexpr int kGpuOpKindBasic3d = 25;
inline constexpr int kGpuOpKindMagnify = 26;
inline constexpr int kGpuOpKindLightingEffects = 27;
inline constexpr int kGpuOpKindColorKey = 28;
inline constexpr int kGpuOpKindDropShadow = 29;
inline constexpr int kGpuOpKindTrackMatte = 30;
inline constexpr int kGpuOpKindAdjustmentSource = 31;
inline constexpr int kGpuOpKindAdjustmentMix = 32;
inline constexpr int kGpuOpKindLensFlare = 35;
inline constexpr int kGpuOpKindTimecode = 36;
inline constexpr int kGpuOpKindWarpStabilizer = 37;
inline constexpr int kGpuOpKindDisplayTransform = 39;
inline constexpr int kGpuOpKindRgbCurves = 40;
inline constexpr int kGpuOpKindLut = 41;
inline constexpr int kGpuOpKindCount = 43;

} // namespace tavik::module
