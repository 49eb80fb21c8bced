// The plan finds each effect's descriptor by the kind its operation writes.
#include "gpu_effect.hpp"
#include "gpu_plan.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace {

TEST(GpuEffectKinds, StylingEffectsAreRegisteredUnderTheirKinds) {
    const tavik_gpu_effect* effects[] = {&tavik_gpu_effect_gaussian_blur, &tavik_gpu_effect_sharpen,
                                         &tavik_gpu_effect_find_edges,    &tavik_gpu_effect_mosaic,
                                         &tavik_gpu_effect_posterize,     &tavik_gpu_effect_vignette,
                                         &tavik_gpu_effect_block_dissolve, &tavik_gpu_effect_wave};
    for (const tavik_gpu_effect* effect : effects) {
        EXPECT_EQ(tavik_gpu_effect_for_kind(effect->kind), effect) << effect->service_names[0];
        EXPECT_EQ(tavik_gpu_effect_for_image(effect->get_image), effect) << effect->service_names[0];
    }
}

TEST(GpuEffectKinds, LooksKeysWarpsAndGeneratorsAreRegisteredUnderTheirKinds) {
    const tavik_gpu_effect* effects[] = {
        &tavik_gpu_effect_film,        &tavik_gpu_effect_color_wheels,     &tavik_gpu_effect_hsl_secondary,
        &tavik_gpu_effect_hue_sat_curves, &tavik_gpu_effect_creative,      &tavik_gpu_effect_mirror,
        &tavik_gpu_effect_four_color_gradient, &tavik_gpu_effect_magnify,  &tavik_gpu_effect_lighting_effects,
        &tavik_gpu_effect_drop_shadow, &tavik_gpu_effect_ultra_key,        &tavik_gpu_effect_lens_flare,
        &tavik_gpu_effect_timecode,    &tavik_gpu_effect_rgb_curves};
    const int kinds[] = {1, 12, 13, 14, 15, 17, 22, 26, 27, 29, 34, 35, 36, 40};
    for (size_t i = 0; i < std::size(effects); ++i) {
        EXPECT_EQ(effects[i]->kind, kinds[i]) << effects[i]->service_names[0];
        EXPECT_EQ(tavik_gpu_effect_for_kind(kinds[i]), effects[i]) << effects[i]->service_names[0];
        EXPECT_EQ(tavik_gpu_effect_for_image(effects[i]->get_image), effects[i]) << effects[i]->service_names[0];
    }
    // Grain and glow share one descriptor.
    EXPECT_STREQ(tavik_gpu_effect_film.service_names[1], "tavik.glow");
}

} // namespace
