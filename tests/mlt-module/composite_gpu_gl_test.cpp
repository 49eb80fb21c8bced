// The GL layer composite against the CPU layer transform: layers with every
// blend mode, masks, rotation, crop and opacity, in 16 and 8 bits, native
// YUV and GPU-plan layers, and the layers the GPU refuses.
#include "composite_gpu_gl.hpp"

#include "gpu_effects_gl.hpp"
#include "mlt-module/gl_support/gl_fixture.hpp"
#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using tavik::module::test::max_difference;
using tavik::module::test::edge_image;
using tavik::module::test::GlHandle;
using tavik::module::test::ready_gl_context;

// Masks the layers draw from: feathered ellipse, rectangle and polygon, a
// hard-edged ellipse, and an inverted subtracting one.
struct MaskSet {
    double star[10] = {0.5, 0.05, 0.62, 0.4, 0.95, 0.45, 0.65, 0.7, 0.2, 0.9};
    tavik_mask masks[5];
    MaskSet() {
        masks[0] = {0, 0, 0, 1.0, 6.0, 2.0, 0.5, 0.5, 0.35, 0.3, 0, nullptr};
        masks[1] = {1, 0, 2, 0.9, 4.0, -1.0, 0.1, 0.2, 0.7, 0.6, 0, nullptr};
        masks[2] = {2, 0, 0, 0.8, 3.0, 0.5, 0, 0, 0, 0, 5, star};
        masks[3] = {0, 1, 1, 0.6, 2.5, 0.0, 0.3, 0.7, 0.2, 0.25, 0, nullptr};
        masks[4] = {1, 0, 0, 1.0, 0.0, 0.0, 0.25, 0.25, 0.5, 0.5, 0, nullptr};
    }
};

struct LayerSource {
    int width;
    int height;
    std::vector<uint16_t> pixels16;
    std::vector<uint8_t> pixels8;
};

tavik_transform_params layer_params(int i, const LayerSource& s, const MaskSet& masks) {
    tavik_transform_params p{};
    p.source_width = s.width;
    p.source_height = s.height;
    p.pixel_aspect = i % 5 == 4 ? 1.0 / 0.9 : 1.0;
    p.translate_x = std::sin(i * 0.7) * 0.25;
    p.translate_y = std::cos(i * 1.3) * 0.2;
    p.scale_x = 0.4 + 0.9 * ((i * 37) % 11) / 10.0;
    p.scale_y = i % 3 == 0 ? p.scale_x : 0.5 + 0.1 * (i % 7);
    p.rotation_degrees = i % 4 == 0 ? 0.0 : i * 23.5;
    p.blend_mode = static_cast<uint32_t>(i % 23);
    p.anchor_x = 0.3 + 0.05 * (i % 9);
    p.anchor_y = 0.6 - 0.04 * (i % 8);
    p.crop_x = i % 6 == 1 ? 0.1 : 0.0;
    p.crop_y = i % 6 == 2 ? 0.15 : 0.0;
    p.crop_width = 1.0 - p.crop_x - (i % 6 == 3 ? 0.2 : 0.0);
    p.crop_height = 1.0 - p.crop_y;
    p.opacity = 0.35 + 0.65 * ((i * 13) % 10) / 9.0;
    // Masks on every other layer: one to three of the set.
    if (i % 2 == 1) {
        const int first = (i / 2) % 4;
        p.mask_count = std::min(1 + (i / 2) % 3, 5 - first);
        p.masks = masks.masks + first;
    }
    return p;
}

LayerSource make_source(int i) {
    LayerSource s;
    s.width = 24 + (i * 7) % 41;
    s.height = 18 + (i * 11) % 29;
    s.pixels16 = edge_image(s.width, s.height, 300 + static_cast<uint32_t>(i));
    // A smooth stretch in a corner shows the interpolation.
    for (int y = 0; y < s.height / 2; ++y) {
        for (int x = 0; x < s.width / 2; ++x) {
            uint16_t* p = &s.pixels16[(static_cast<size_t>(y) * s.width + x) * 4];
            p[0] = static_cast<uint16_t>(x * 2000);
            p[1] = static_cast<uint16_t>(y * 2500);
            p[2] = static_cast<uint16_t>(65535 - x * y * 300);
            p[3] = static_cast<uint16_t>(40000 + x * 900);
        }
    }
    s.pixels8.resize(s.pixels16.size());
    for (size_t k = 0; k < s.pixels16.size(); ++k) {
        s.pixels8[k] = static_cast<uint8_t>((s.pixels16[k] + 128) / 257);
    }
    return s;
}

struct Batch {
    int width;
    int height;
    MaskSet masks;
    std::vector<LayerSource> sources;
    std::vector<tavik_composite_gpu_layer> layers;
};

void fill_batch(Batch& b, int count, int depth) {
    b.sources.clear();
    b.layers.clear();
    for (int i = 0; i < count; ++i) {
        b.sources.push_back(make_source(i));
    }
    for (int i = 0; i < count; ++i) {
        const LayerSource& s = b.sources[static_cast<size_t>(i)];
        tavik_composite_gpu_layer l{};
        l.pixels = depth == 2 ? reinterpret_cast<const uint8_t*>(s.pixels16.data()) : s.pixels8.data();
        l.width = s.width;
        l.height = s.height;
        l.stride = s.width * 4 * depth;
        l.params = layer_params(i, s, b.masks);
        l.deep = depth == 2 ? 1 : 0;
        b.layers.push_back(l);
    }
}

// The CPU composites the layers one after the other in place.
template <typename T>
std::vector<T> cpu_composite(const Batch& b, std::vector<T> canvas) {
    const int stride = b.width * 4 * static_cast<int>(sizeof(T));
    for (const tavik_composite_gpu_layer& l : b.layers) {
        int status = 0;
        if constexpr (sizeof(T) == 2) {
            status = tavik_transform_rgba64(canvas.data(), canvas.data(), reinterpret_cast<const uint16_t*>(l.pixels),
                                            b.width, b.height, stride, stride, l.width, l.height, l.stride, 0,
                                            b.height, &l.params);
        } else {
            status = tavik_transform_rgba(canvas.data(), canvas.data(), l.pixels, b.width, b.height, stride, stride,
                                          l.width, l.height, l.stride, 0, b.height, &l.params);
        }
        EXPECT_EQ(status, 0);
    }
    return canvas;
}

template <typename T>
int gpu_composite(const Batch& b, const std::vector<T>* background, std::vector<T>& out) {
    GlHandle handle(ready_gl_context());
    tavik::prewarm_gl_composite(handle.handle, true);
    constexpr int depth = sizeof(T);
    const int stride = b.width * 4 * depth;
    return tavik::gl_batch_present(handle.handle, reinterpret_cast<uint8_t*>(out.data()),
                                   background != nullptr ? reinterpret_cast<const uint8_t*>(background->data())
                                                         : nullptr,
                                   b.width, b.height, stride, stride, depth, b.layers.data(),
                                   static_cast<int>(b.layers.size()), nullptr, nullptr);
}

// Each blend mode alone over an edge-code background: one layer, so no
// earlier difference carries into the next.
TEST(CompositeGpuGl, EachLayerEqualsTheCpuTransform) {
    Batch b{96, 64, {}, {}, {}};
    fill_batch(b, 46, 2);
    const std::vector<uint16_t> background = edge_image(b.width, b.height, 77);
    int worst = 0;
    for (size_t i = 0; i < b.layers.size(); ++i) {
        Batch one{b.width, b.height, {}, {b.sources[i]}, {b.layers[i]}};
        if (b.layers[i].params.mask_count != 0) {
            one.layers[0].params.masks = one.masks.masks + (b.layers[i].params.masks - b.masks.masks);
        }
        const std::vector<uint16_t> cpu = cpu_composite(one, background);
        std::vector<uint16_t> gpu(cpu.size(), 0xABCD);
        ASSERT_EQ(gpu_composite(one, &background, gpu), 0) << "layer " << i;
        const int difference = max_difference(gpu, cpu);
        worst = std::max(worst, difference);
        EXPECT_LE(difference, 1) << "layer " << i << " blend mode " << b.layers[i].params.blend_mode << " masks "
                                 << b.layers[i].params.mask_count;
        EXPECT_NE(cpu, background) << "layer " << i;
    }
    std::printf("[ parity ] one layer per blend mode: max difference %d\n", worst);
}

// 64 layers in one batch, 16 and 8 bits, with and without a background.
TEST(CompositeGpuGl, SixtyFourLayersEqualTheCpuTransform) {
    Batch b{128, 72, {}, {}, {}};
    fill_batch(b, 64, 2);
    const std::vector<uint16_t> background = edge_image(b.width, b.height, 78);
    const std::vector<uint16_t> cpu = cpu_composite(b, background);
    std::vector<uint16_t> gpu(cpu.size(), 0xABCD);
    ASSERT_EQ(gpu_composite(b, &background, gpu), 0);
    int over_one = 0;
    for (size_t k = 0; k < cpu.size(); ++k) {
        over_one += std::abs(int(gpu[k]) - int(cpu[k])) > 1 ? 1 : 0;
    }
    const int difference = max_difference(gpu, cpu);
    std::printf("[ parity ] 64 layers, 16-bit: max difference %d, %d of %zu values beyond 1\n", difference, over_one,
                cpu.size());
    // Dodge and burn modes magnify a one-code difference of the backdrop
    // left by an earlier layer; nearly every value still agrees within one.
    EXPECT_LE(over_one, static_cast<int>(cpu.size() / 1000));

    // Without a background the canvas starts opaque black.
    const std::vector<uint16_t> black = [&] {
        std::vector<uint16_t> v(cpu.size(), 0);
        for (size_t k = 3; k < v.size(); k += 4) v[k] = 65535;
        return v;
    }();
    Batch few{b.width, b.height, {}, {}, {}};
    fill_batch(few, 5, 2);
    const std::vector<uint16_t> cpu_black = cpu_composite(few, black);
    std::vector<uint16_t> gpu_black(cpu.size(), 0xABCD);
    ASSERT_EQ(gpu_composite<uint16_t>(few, nullptr, gpu_black), 0);
    EXPECT_LE(max_difference(gpu_black, cpu_black), 1);

    // 8 bits: the canvas stays 16-bit between layers, so an 8-bit batch is
    // the 16-bit result narrowed by (v + 128) / 257; one 8-bit layer is
    // within one of the CPU's own 8-bit composite.
    Batch narrow{b.width, b.height, {}, {}, {}};
    fill_batch(narrow, 5, 1);
    std::vector<uint8_t> background8(background.size());
    std::vector<uint16_t> widened(background.size());
    for (size_t k = 0; k < background.size(); ++k) {
        background8[k] = static_cast<uint8_t>((background[k] + 128) / 257);
        widened[k] = static_cast<uint16_t>(background8[k] * 257);
    }
    std::vector<uint8_t> gpu8(background8.size(), 0xAB);
    ASSERT_EQ(gpu_composite(narrow, &background8, gpu8), 0);
    std::vector<uint16_t> gpu16(background8.size(), 0xABCD);
    ASSERT_EQ(gpu_composite(narrow, &widened, gpu16), 0);
    std::vector<uint8_t> narrowed(gpu16.size());
    for (size_t k = 0; k < gpu16.size(); ++k) narrowed[k] = static_cast<uint8_t>((gpu16[k] + 128) / 257);
    EXPECT_EQ(gpu8, narrowed);
    narrow.layers.resize(1);
    const std::vector<uint8_t> cpu8 = cpu_composite(narrow, background8);
    ASSERT_EQ(gpu_composite(narrow, &background8, gpu8), 0);
    const int difference8 = max_difference(gpu8, cpu8);
    std::printf("[ parity ] one 8-bit layer: max difference %d\n", difference8);
    EXPECT_LE(difference8, 1);
}

// An identity layer that is opaque at a pixel passes the texel through.
TEST(CompositeGpuGl, OpaqueIdentityLayerPassesThrough) {
    const int w = 40;
    const int h = 30;
    std::vector<uint16_t> layer = edge_image(w, h, 5);
    for (size_t k = 3; k < layer.size(); k += 8) layer[k] = 65535;
    tavik_composite_gpu_layer l{};
    l.pixels = reinterpret_cast<const uint8_t*>(layer.data());
    l.width = w;
    l.height = h;
    l.stride = w * 8;
    l.deep = 1;
    l.params = {w, h, 1.0, 0, 0, 1.0, 1.0, 0, 0, 0.5, 0.5, 0, 0, 1, 1, 1.0, 0, nullptr};
    Batch b{w, h, {}, {}, {l}};
    const std::vector<uint16_t> background = edge_image(w, h, 6);
    const std::vector<uint16_t> cpu = cpu_composite(b, background);
    std::vector<uint16_t> gpu(cpu.size(), 0);
    ASSERT_EQ(gpu_composite(b, &background, gpu), 0);
    EXPECT_EQ(gpu, cpu);
    for (size_t k = 0; k < layer.size(); k += 4) {
        if (layer[k + 3] == 65535) {
            ASSERT_TRUE(std::equal(&layer[k], &layer[k] + 4, &gpu[k])) << k;
        }
    }
}

// A layer that arrives as a GPU plan runs the plan, then composites; a
// native 4:2:0 layer is converted by the integer steps and composited.
TEST(CompositeGpuGl, PlanAndNativeLayersEqualTheCpu) {
    const int w = 48;
    const int h = 32;
    const std::vector<uint16_t> background = edge_image(w, h, 9);
    MaskSet masks;
    // Plan layer: posterize over an edge image.
    std::vector<uint16_t> plan_pixels = edge_image(w, h, 10);
    tavik_gpu_plan plan{};
    plan.rgba64 = plan_pixels.data();
    plan.source_width = plan.output_width = w;
    plan.source_height = plan.output_height = h;
    plan.operation_count = 1;
    plan.operations[0].kind = tavik::module::kGpuOpKindPosterize;
    const int32_t levels = 4;
    std::memcpy(plan.operations[0].parameters, &levels, sizeof levels);
    std::vector<uint16_t> posterized = plan_pixels;
    int pw = w;
    int ph = h;
    ASSERT_EQ(tavik::module::apply_operation_cpu(plan.operations[0], posterized.data(), &pw, &ph), 0);

    LayerSource s{w, h, posterized, {}};
    tavik_composite_gpu_layer planned{};
    planned.width = w;
    planned.height = h;
    planned.params = layer_params(3, s, masks);
    planned.plan = &plan;
    planned.deep = 1;
    tavik_composite_gpu_layer reference = planned;
    reference.plan = nullptr;
    reference.pixels = reinterpret_cast<const uint8_t*>(posterized.data());
    reference.stride = w * 8;
    Batch cpu_batch{w, h, {}, {}, {reference}};
    const std::vector<uint16_t> cpu = cpu_composite(cpu_batch, background);
    Batch gpu_batch{w, h, {}, {}, {planned}};
    std::vector<uint16_t> gpu(cpu.size(), 0);
    ASSERT_EQ(gpu_composite(gpu_batch, &background, gpu), 0);
    EXPECT_LE(max_difference(gpu, cpu), 1);

    // Native 4:2:0, limited range: R = (base + V' 512 k1) >> 22 and so on.
    std::vector<uint8_t> y(size_t{w} * h);
    std::vector<uint8_t> u(size_t{w / 2} * (h / 2));
    std::vector<uint8_t> v(u.size());
    for (size_t k = 0; k < y.size(); ++k) y[k] = static_cast<uint8_t>((k * 37) % 256);
    for (size_t k = 0; k < u.size(); ++k) {
        u[k] = static_cast<uint8_t>((k * 53 + 7) % 256);
        v[k] = static_cast<uint8_t>(255 - (k * 29) % 256);
    }
    std::vector<uint8_t> rgba(size_t{w} * h * 4);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            const uint32_t Y = y[size_t(row) * w + x];
            const uint32_t U = u[size_t(row / 2) * (w / 2) + x / 2] - 128u;
            const uint32_t V = v[size_t(row / 2) * (w / 2) + x / 2] - 128u;
            const uint32_t base = (Y * 512u - 8192u) * 9539u + 2097152u;
            const int32_t c[3] = {int32_t(base + V * 512u * 14686u) >> 22,
                                  int32_t(base - U * 512u * 1747u - V * 512u * 4366u) >> 22,
                                  int32_t(base + U * 512u * 17305u) >> 22};
            uint8_t* o = &rgba[(size_t(row) * w + x) * 4];
            for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(std::clamp(c[k], 0, 255));
            o[3] = 255;
        }
    }
    std::vector<uint8_t> background8(background.size());
    for (size_t k = 0; k < background.size(); ++k) background8[k] = static_cast<uint8_t>((background[k] + 128) / 257);
    const tavik_composite_native_420 planes{y.data(), u.data(), v.data(), w, w / 2, w / 2};
    tavik_composite_gpu_layer native{};
    native.width = w;
    native.height = h;
    native.params = layer_params(2, s, masks);
    native.native_420 = &planes;
    tavik_composite_gpu_layer converted = native;
    converted.native_420 = nullptr;
    converted.pixels = rgba.data();
    converted.stride = w * 4;
    Batch cpu_native{w, h, {}, {}, {converted}};
    const std::vector<uint8_t> cpu8 = cpu_composite(cpu_native, background8);
    Batch gpu_native{w, h, {}, {}, {native}};
    std::vector<uint8_t> gpu8(cpu8.size(), 0);
    ASSERT_EQ(gpu_composite(gpu_native, &background8, gpu8), 0);
    EXPECT_LE(max_difference(gpu8, cpu8), 1);
}

// Hard-edged masks whose edges run through pixel centres: the coverage
// decision at distance 0 must fall as the CPU's doubles decide it. On a
// square picture of 64 a side the CPU's layer points are exact, so its
// distances there are exactly 0 (at other sizes they carry the rounding of
// the doubles' own steps, which no other arithmetic reproduces).
TEST(CompositeGpuGl, HardMaskEdgesThroughPixelCentresDecideAsTheCpu) {
    const int w = 64;
    const int h = 64;
    const std::vector<uint16_t> background = edge_image(w, h, 21);
    std::vector<uint16_t> layer(size_t{64} * 64 * 4);
    for (size_t k = 0; k < layer.size(); ++k) layer[k] = k % 4 == 3 ? 65535 : static_cast<uint16_t>(k * 977);
    // Centres at x + 0.5: a rectangle from 10.5 to 40.5 by 8.5 to 30.5; an
    // ellipse of radius 12 about (32.5, 24.5) passes through four centres.
    const tavik_mask masks[] = {
        {1, 0, 0, 1.0, 0.0, 0.0, 10.5 / 64, 8.5 / 64, 30.0 / 64, 22.0 / 64, 0, nullptr},
        {0, 0, 0, 1.0, 0.0, 0.0, 32.5 / 64, 24.5 / 64, 12.0 / 64, 12.0 / 64, 0, nullptr},
        {0, 1, 2, 1.0, 0.0, 1.5, 20.5 / 64, 20.5 / 64, 6.0 / 64, 9.0 / 64, 0, nullptr},
    };
    for (int count = 1; count <= 3; ++count) {
        tavik_composite_gpu_layer l{};
        l.pixels = reinterpret_cast<const uint8_t*>(layer.data());
        l.width = w;
        l.height = h;
        l.stride = w * 8;
        l.deep = 1;
        l.params = {w, h, 1.0, 0, 0, 1.0, 1.0, 0, 0, 0.5, 0.5, 0, 0, 1, 1, 1.0, count, masks};
        Batch b{w, h, {}, {}, {l}};
        const std::vector<uint16_t> cpu = cpu_composite(b, background);
        std::vector<uint16_t> gpu(cpu.size(), 0);
        ASSERT_EQ(gpu_composite(b, &background, gpu), 0);
        EXPECT_LE(max_difference(gpu, cpu), 1) << count << " masks";
    }
}

// Layers outside the GPU's limits send the whole batch to the CPU (1) and
// leave the destination alone.
TEST(CompositeGpuGl, LayersOutsideTheLimitsAreRefused) {
    Batch b{32, 24, {}, {}, {}};
    fill_batch(b, 1, 2);
    const std::vector<uint16_t> background = edge_image(b.width, b.height, 1);
    std::vector<tavik_mask> seventeen(17, b.masks.masks[0]);
    std::vector<double> points(2 * 3277);
    for (size_t k = 0; k < points.size(); k += 2) {
        const double angle = k * 3.14159265358979 / 3277.0;
        points[k] = 0.5 + 0.4 * std::cos(angle);
        points[k + 1] = 0.5 + 0.4 * std::sin(angle);
    }
    const tavik_mask polygon{2, 0, 0, 1.0, 1.0, 0.0, 0, 0, 0, 0, 3277, points.data()};
    struct Case {
        const char* name;
        void (*change)(tavik_composite_gpu_layer&, const std::vector<tavik_mask>&, const tavik_mask&);
    };
    const Case cases[] = {
        {"17 masks", [](tavik_composite_gpu_layer& l, const std::vector<tavik_mask>& m, const tavik_mask&) {
             l.params.mask_count = 17;
             l.params.masks = m.data();
         }},
        {"3277 polygon vertices", [](tavik_composite_gpu_layer& l, const std::vector<tavik_mask>&, const tavik_mask& p) {
             l.params.mask_count = 1;
             l.params.masks = &p;
         }},
        {"scale 1e-10", [](tavik_composite_gpu_layer& l, const std::vector<tavik_mask>&, const tavik_mask&) {
             l.params.scale_x = 1e-10;
         }},
        {"blend mode 23", [](tavik_composite_gpu_layer& l, const std::vector<tavik_mask>&, const tavik_mask&) {
             l.params.blend_mode = 23;
         }},
        {"short stride", [](tavik_composite_gpu_layer& l, const std::vector<tavik_mask>&, const tavik_mask&) {
             l.stride = l.width * 4;
         }},
        {"no pixels", [](tavik_composite_gpu_layer& l, const std::vector<tavik_mask>&, const tavik_mask&) {
             l.pixels = nullptr;
         }},
    };
    for (const Case& c : cases) {
        Batch changed = b;
        c.change(changed.layers[0], seventeen, polygon);
        std::vector<uint16_t> out(background.size(), 7);
        EXPECT_EQ(gpu_composite(changed, &background, out), 1) << c.name;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 7; })) << c.name;
    }
    EXPECT_EQ(tavik_gl_masks_supported(nullptr), 0);
    EXPECT_EQ(tavik_gl_masks_supported(&b.layers[0].params), 1);
}

// A host presentation record is never taken here (no texture of this
// context's share group): the result is read back into the frame and the
// record stays unpresented. A valid capture record counts the batch and
// adds its times.
TEST(CompositeGpuGl, PresentationFallsBackToTheFrameAndCaptureCountsTheBatch) {
    Batch b{40, 30, {}, {}, {}};
    fill_batch(b, 1, 1);
    std::vector<uint8_t> background(static_cast<size_t>(b.width) * b.height * 4, 90);
    alignas(8) uint8_t present[96] = {};
    const uint32_t version = 2;
    const uint32_t size = 96;
    const int32_t one = 1;
    std::memcpy(present, &version, 4);
    std::memcpy(present + 4, &size, 4);
    std::memcpy(present + 40, &b.width, 4);
    std::memcpy(present + 44, &b.height, 4);
    std::memcpy(present + 76, &one, 4);
    alignas(8) uint8_t capture[232] = {};
    const uint32_t capture_size = 232;
    std::memcpy(capture, &version, 4);
    std::memcpy(capture + 4, &capture_size, 4);
    GlHandle handle(ready_gl_context());
    tavik::prewarm_gl_composite(handle.handle, true);
    std::vector<uint8_t> out(background.size(), 7);
    ASSERT_EQ(tavik::gl_batch_present(handle.handle, out.data(), background.data(), b.width, b.height, b.width * 4,
                                      b.width * 4, 1, b.layers.data(), 1, present, capture),
              0);
    EXPECT_LE(max_difference(out, cpu_composite(b, background)), 1);
    int32_t presented = -1;
    std::memcpy(&presented, present + 72, 4);
    EXPECT_EQ(presented, 0);
    uint64_t batches = 0;
    std::memcpy(&batches, capture + 16, 8);
    EXPECT_EQ(batches, 1u);
    for (int offset : {32, 40, 48}) {
        double ms = -1;
        std::memcpy(&ms, capture + offset, 8);
        EXPECT_GE(ms, 0.0) << offset;
    }
    // A record of another version is left alone.
    uint8_t other[232] = {};
    std::memcpy(other + 4, &capture_size, 4);
    ASSERT_EQ(tavik::gl_batch_present(handle.handle, out.data(), background.data(), b.width, b.height, b.width * 4,
                                      b.width * 4, 1, b.layers.data(), 1, nullptr, other),
              0);
    EXPECT_TRUE(std::all_of(other + 8, other + 232, [](uint8_t v) { return v == 0; }));
}

// A batch that arrives while the composite kernels compile does not wait:
// it answers "not possible here" and the CPU composites the frame.
TEST(CompositeGpuGl, BatchWhileKernelsCompileRunsOnTheCpu) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    tavik::GlEffectContextOptions options;
    options.before_compile = [&](const std::string& library) {
        if (library != tavik::kGlCompositeLibrary) {
            return;
        }
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    auto context = std::make_shared<tavik::GlEffectContext>(options);
    GlHandle handle(context);
    tavik::prewarm_gl_composite(handle.handle, false);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    Batch b{32, 24, {}, {}, {}};
    fill_batch(b, 2, 2);
    const std::vector<uint16_t> background = edge_image(b.width, b.height, 3);
    const int stride = b.width * 8;
    std::vector<uint16_t> out(background.size(), 7);
    EXPECT_EQ(tavik::gl_batch_present(handle.handle, reinterpret_cast<uint8_t*>(out.data()),
                                      reinterpret_cast<const uint8_t*>(background.data()), b.width, b.height, stride,
                                      stride, 2, b.layers.data(), 2, nullptr, nullptr),
              1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 7; }));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    context->wait_prewarms();
    EXPECT_EQ(tavik::gl_batch_present(handle.handle, reinterpret_cast<uint8_t*>(out.data()),
                                      reinterpret_cast<const uint8_t*>(background.data()), b.width, b.height, stride,
                                      stride, 2, b.layers.data(), 2, nullptr, nullptr),
              0);
    EXPECT_LE(max_difference(out, cpu_composite(b, background)), 1);
}

} // namespace
