// The effect registry and the validity rules every producer and consumer of
// operations and plans applies.
#include "adjustment_pixels.hpp"
#include "block_dissolve_pixels.hpp"
#include "channel_mixer_pixels.hpp"
#include "cineon_pixels.hpp"
#include "color_basic_pixels.hpp"
#include "color_key_pixels.hpp"
#include "color_pass_pixels.hpp"
#include "color_tone_pixels.hpp"
#include "color_wheels_pixels.hpp"
#include "corner_pin_pixels.hpp"
#include "creative_pixels.hpp"
#include "drop_shadow_pixels.hpp"
#include "four_color_gradient_pixels.hpp"
#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "hsl_secondary_pixels.hpp"
#include "lens_flare_pixels.hpp"
#include "levels_pixels.hpp"
#include "lighting_effects_pixels.hpp"
#include "magnify_pixels.hpp"
#include "mirror_pixels.hpp"
#include "posterize_pixels.hpp"
#include "primaries_pixels.hpp"
#include "timecode_pixels.hpp"
#include "tint_pixels.hpp"
#include "ultra_key_pixels.hpp"
#include "track_matte_pixels.hpp"
#include "transition_pixels.hpp"
#include "vignette_pixels.hpp"
#include "warp_stabilizer.hpp"
#include "wave_pixels.hpp"
#include "working_space_pixels.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// One line per kind this build has. `effects` is indexed by kind - 1; a kind
// without a line has no entry, so no filter can put it into a plan.
constexpr std::pair<int, const tavik_gpu_effect*> registered[] = {
    {1, &tavik_gpu_effect_film},
    {2, &tavik_gpu_effect_tint},
    {3, &tavik_gpu_effect_posterize},
    {4, &tavik_gpu_effect_levels},
    {5, &tavik_gpu_effect_channel_mixer},
    {6, &tavik_gpu_effect_color_pass},
    {7, &tavik_gpu_effect_color_basic},
    {8, &tavik_gpu_effect_cineon},
    {9, &tavik_gpu_effect_working_space},
    {10, &tavik_gpu_effect_primaries},
    {11, &tavik_gpu_effect_color_tone},
    {12, &tavik_gpu_effect_color_wheels},
    {13, &tavik_gpu_effect_hsl_secondary},
    {14, &tavik_gpu_effect_hue_sat_curves},
    {15, &tavik_gpu_effect_creative},
    {16, &tavik_gpu_effect_vignette},
    {17, &tavik_gpu_effect_mirror},
    {18, &tavik_gpu_effect_find_edges},
    {19, &tavik_gpu_effect_wave},
    {20, &tavik_gpu_effect_orientation},
    {21, &tavik_gpu_effect_block_dissolve},
    {22, &tavik_gpu_effect_four_color_gradient},
    {23, &tavik_gpu_effect_background_normalize},
    {24, &tavik_gpu_effect_corner_pin},
    {25, &tavik_gpu_effect_basic_3d},
    {26, &tavik_gpu_effect_magnify},
    {27, &tavik_gpu_effect_lighting_effects},
    {28, &tavik_gpu_effect_color_key},
    {29, &tavik_gpu_effect_drop_shadow},
    {30, &tavik_gpu_effect_track_matte},
    {31, &tavik_gpu_effect_adjustment_source},
    {32, &tavik_gpu_effect_adjustment_mix},
    {33, &tavik_gpu_effect_sharpen},
    {34, &tavik_gpu_effect_ultra_key},
    {35, &tavik_gpu_effect_lens_flare},
    {36, &tavik_gpu_effect_timecode},
    {37, &tavik_gpu_effect_warp_stabilizer},
    {38, &tavik_gpu_effect_mosaic},
    {39, &tavik_gpu_effect_display_transform},
    {40, &tavik_gpu_effect_rgb_curves},
    {41, &tavik_gpu_effect_lut},
    {42, &tavik_gpu_effect_gaussian_blur},
    {43, &tavik_gpu_effect_transition},
};

constexpr auto effects = [] {
    std::array<const tavik_gpu_effect*, tavik::module::kGpuOpKindCount> out{};
    for (const auto& [kind, effect] : registered) out[static_cast<std::size_t>(kind - 1)] = effect;
    return out;
}();

template <typename T>
T field_at(const tavik_gpu_op* op, size_t offset) {
    T value;
    std::memcpy(&value, op->parameters + offset, sizeof value);
    return value;
}

constexpr int kKindAdjustmentMix = 32;

bool side_ok(int v) { return v >= 1 && v <= kTavikGpuMaxSide; }

bool orientation_valid(const tavik_gpu_op* op) {
    const int in_w = field_at<int32_t>(op, 0);
    const int in_h = field_at<int32_t>(op, 4);
    const int rotation = field_at<int32_t>(op, 8);
    const int flip = field_at<int32_t>(op, 12);
    return (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) && (flip == 0 || flip == 1) &&
           side_ok(in_w) && side_ok(in_h);
}

bool pointer_set(const tavik_gpu_op* op) { return field_at<const void*>(op, 0) != nullptr; }

bool plan_valid(const tavik_gpu_plan* plan, int width, int height, int depth);

bool transition_valid(const tavik_gpu_transition_op* t, int depth) {
    if (t == nullptr || tavik_transition_kind_runs_on_gpu(t->kind) == 0 || !std::isfinite(t->progress) ||
        t->progress < 0.0 || t->progress > 1.0 || !side_ok(t->width) || !side_ok(t->height)) {
        return false;
    }
    if (t->nested_plan != nullptr) {
        return plan_valid(t->nested_plan, t->width, t->height, depth + 1);
    }
    return t->second_pixels != nullptr;
}

bool op_valid(const tavik_gpu_op* op, int depth) {
    if (op == nullptr) {
        return false;
    }
    switch (op->kind) {
    case 1:
        return tavik_film_parameters_valid(op->parameters);
    case tavik::module::kGpuOpKindLevels: {
        tavik_levels_parameters blocks[3];
        std::memcpy(blocks, op->parameters, sizeof blocks);
        return tavik_levels_validate_channels(blocks) == 0;
    }
    case tavik::module::kGpuOpKindCornerPin: {
        tavik_corner_pin_op pin;
        std::memcpy(&pin, op->parameters, sizeof pin);
        return tavik_corner_pin_validate(&pin.block) == 0 && pin.edge_repeat <= 1;
    }
    case tavik::module::kGpuOpKindBasic3d: {
        tavik_basic_3d_parameters card;
        std::memcpy(&card, op->parameters, sizeof card);
        return tavik_basic_3d_validate(&card) == 0;
    }
    case tavik::module::kGpuOpKindWarpStabilizer: {
        tavik_warp_stabilizer_op warp;
        std::memcpy(&warp, op->parameters, sizeof warp);
        if (warp.mode != 0) {
            return tavik_warp_mesh_pixels_validate(warp.grid, warp.cols, warp.rows) == 0;
        }
        return tavik_corner_pin_validate_extended(&warp.block) == 0;
    }
    case tavik::module::kGpuOpKindTint: {
        tavik_tint_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_tint_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindChannelMixer: {
        tavik_channel_mixer_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_channel_mixer_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindCineon: {
        tavik_cineon_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_cineon_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindPrimaries: {
        tavik_primaries_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_primaries_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindColorTone: {
        tavik_color_tone_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_color_tone_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindColorWheels: {
        tavik_color_wheels_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_color_wheels_prepare(&block) == 0;
    }
    case tavik::module::kGpuOpKindCreative: {
        tavik_creative_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_creative_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindHslSecondary: {
        tavik_hsl_secondary_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_hsl_secondary_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindUltraKey: {
        tavik_ultra_key_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_ultra_key_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindMagnify: {
        const auto block = field_at<tavik_magnify_parameters>(op, 0);
        return tavik_magnify_validate(&block, field_at<double>(op, sizeof block)) == 0;
    }
    case tavik::module::kGpuOpKindMirror: {
        const auto block = field_at<tavik_mirror_parameters>(op, 0);
        return tavik_mirror_validate(&block, field_at<double>(op, sizeof block)) == 0;
    }
    case tavik::module::kGpuOpKindDropShadow: {
        const auto block = field_at<tavik_drop_shadow_parameters>(op, 0);
        return tavik_drop_shadow_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindLightingEffects: {
        const auto block = field_at<tavik_lighting_effects_parameters>(op, 0);
        return tavik_lighting_effects_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindFourColorGradient: {
        const auto block = field_at<tavik_four_color_gradient_parameters>(op, 0);
        return tavik_four_color_gradient_validate(&block, field_at<double>(op, sizeof op->parameters - 8)) == 0;
    }
    case tavik::module::kGpuOpKindTimecode: {
        const auto block = field_at<tavik_timecode_parameters>(op, 0);
        return tavik_timecode_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindLensFlare: {
        const auto block = field_at<tavik_lens_flare_parameters>(op, 0);
        return tavik_lens_flare_validate(&block, field_at<double>(op, sizeof block)) == 0;
    }
    case tavik::module::kGpuOpKindColorKey: {
        tavik_color_key_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_color_key_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindColorPass: {
        tavik_color_pass_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_color_pass_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindTrackMatte: {
        tavik_track_matte_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_track_matte_validate(&block) == 0 && field_at<const void*>(op, 8) != nullptr;
    }
    case tavik::module::kGpuOpKindPosterize:
        return tavik_posterize_validate(field_at<int32_t>(op, 0)) == 0;
    case tavik::module::kGpuOpKindVignette: {
        const auto parameters = field_at<tavik_vignette_parameters>(op, 0);
        return tavik_vignette_validate(&parameters, field_at<double>(op, sizeof parameters)) == 0;
    }
    case tavik::module::kGpuOpKindBlockDissolve: {
        const auto parameters = field_at<tavik_block_dissolve_parameters>(op, 0);
        return tavik_block_dissolve_validate(&parameters) == 0;
    }
    case tavik::module::kGpuOpKindWave: {
        const auto parameters = field_at<tavik_wave_parameters>(op, 0);
        return tavik_wave_validate(&parameters) == 0;
    }
    case kKindAdjustmentMix: {
        const auto* blend = field_at<const tavik_adjustment_blend*>(op, 0);
        return blend != nullptr && std::isfinite(blend->opacity) && blend->blend_mode >= 0 && blend->blend_mode <= 22;
    }
    case 14:
    case 31:
    case 40:
    case 41:
        return pointer_set(op);
    case 18: {
        const double amount = field_at<double>(op, 0);
        return amount >= 0.0 && amount < 1.0;
    }
    case tavik::module::kGpuOpKindColorBasic: {
        tavik_color_basic_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_color_basic_prepare(&block) == 0;
    }
    case tavik::module::kGpuOpKindWorkingSpace: {
        tavik_working_space_parameters block;
        std::memcpy(&block, op->parameters, sizeof block);
        return tavik_working_space_validate(&block) == 0;
    }
    case tavik::module::kGpuOpKindOrientation:
        return orientation_valid(op);
    case 33: {
        const double amount = field_at<double>(op, 0);
        const int linear = field_at<int32_t>(op, 8);
        return amount >= 0.0 && amount <= 5.0 && (linear == 0 || linear == 1);
    }
    case 38: {
        const int h = field_at<int32_t>(op, 0);
        const int v = field_at<int32_t>(op, 4);
        return h >= 1 && h <= 1920 && v >= 1 && v <= 1920;
    }
    case 39: {
        const int transform = field_at<int32_t>(op, 0);
        return transform >= 0 && transform <= 5;
    }
    case 42: {
        const float first = field_at<float>(op, 0);
        return first >= 0.0f && first < 1.0f && std::isfinite(field_at<float>(op, 4)) &&
               std::isfinite(field_at<float>(op, 8));
    }
    case tavik::module::kGpuOpKindTransition: {
        tavik_gpu_transition_op t;
        std::memcpy(&t, op->parameters, sizeof t);
        return transition_valid(&t, depth);
    }
    default:
        // Kind 23 (background normalisation) is never valid, and neither is
        // an unknown kind.
        return false;
    }
}

// Nested plans belong to transitions' second inputs; a cycle would be a
// broken plan, so the depth is bounded rather than trusted.
constexpr int kMaxNesting = 64;

bool plan_valid(const tavik_gpu_plan* plan, int width, int height, int depth) {
    if (plan == nullptr || depth > kMaxNesting) {
        return false;
    }
    const bool composite = plan->compositor.source != nullptr;
    if (plan->rgba64 == nullptr && plan->y_plane == nullptr && plan->hardware_frame == nullptr &&
        plan->d3d11_frame == nullptr && !composite) {
        return false;
    }
    if (width != plan->output_width || height != plan->output_height || !side_ok(width) || !side_ok(height)) {
        return false;
    }
    if (plan->operation_count > kTavikGpuPlanMaxOperations || plan->operation_count < (composite ? 0 : 1)) {
        return false;
    }
    int w = plan->source_width;
    int h = plan->source_height;
    for (int i = 0; i < plan->operation_count; ++i) {
        const tavik_gpu_op* op = &plan->operations[i];
        if (!op_valid(op, depth)) {
            return false;
        }
        if (op->kind == tavik::module::kGpuOpKindTransition) {
            if (field_at<int32_t>(op, offsetof(tavik_gpu_transition_op, width)) != w ||
                field_at<int32_t>(op, offsetof(tavik_gpu_transition_op, height)) != h) {
                return false;
            }
        } else if (op->kind == tavik::module::kGpuOpKindOrientation) {
            if (field_at<int32_t>(op, 0) != w || field_at<int32_t>(op, 4) != h) {
                return false;
            }
            if (field_at<int32_t>(op, 8) % 180 != 0) {
                std::swap(w, h);
            }
        }
    }
    return w == width && h == height;
}

} // namespace

extern "C" {

const tavik_gpu_effect* tavik_gpu_effect_for_image(mlt_get_image image) {
    if (image == nullptr) {
        return nullptr;
    }
    for (const tavik_gpu_effect* entry : effects) {
        if (entry != nullptr && entry->get_image == image) {
            return entry;
        }
    }
    return nullptr;
}

const tavik_gpu_effect* tavik_gpu_effect_for_kind(int kind) {
    for (const tavik_gpu_effect* entry : effects) {
        if (entry != nullptr && entry->kind == kind) {
            return entry;
        }
    }
    return nullptr;
}

bool tavik_film_parameters_valid(const void* parameters) {
    if (parameters == nullptr) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(parameters);
    int32_t mode;
    double amount;
    uint32_t third;
    double fourth;
    std::memcpy(&mode, bytes, sizeof mode);
    std::memcpy(&amount, bytes + 8, sizeof amount);
    std::memcpy(&third, bytes + 16, sizeof third);
    std::memcpy(&fourth, bytes + 24, sizeof fourth);
    if ((mode != 0 && mode != 1) || !std::isfinite(amount) || amount < 0.0) {
        return false;
    }
    if (mode == 0) {
        return amount <= 1.0;
    }
    return amount <= 2.0 && third <= 200u && fourth >= 0.0 && fourth <= 1.0;
}

bool tavik_gpu_op_valid(const tavik_gpu_op* op) { return op_valid(op, 0); }

bool tavik_gpu_transition_op_valid(const tavik_gpu_transition_op* op) { return transition_valid(op, 0); }

bool tavik_gpu_plan_valid(const tavik_gpu_plan* plan, int width, int height) {
    return plan_valid(plan, width, height, 0);
}

} // extern "C"
