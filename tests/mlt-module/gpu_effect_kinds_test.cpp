// The plan finds each effect's descriptor by the kind its operation writes.
#include "gpu_effect.hpp"
#include "gpu_plan.hpp"

#include <gtest/gtest.h>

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

} // namespace
