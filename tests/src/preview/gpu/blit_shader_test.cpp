#include "preview/gpu/blit_shader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "preview/descriptor/spatial_transform_wire.hpp"
#include "preview/gpu/blit_geometry.hpp"
#include "preview/program_color_grade.hpp"

namespace tavik::preview::gpu {
namespace {

// A small BGRA image whose every pixel differs.
struct Image {
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(std::size_t{w} * h * 4) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
        for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
    }
    BgraView view() const { return {bytes.data(), width, height}; }
};

std::vector<std::uint8_t> blit(const Image& source, const BlitInputs& inputs, std::span<const float> lut = {},
                               std::span<const float> mask = {}, std::uint32_t mask_w = 1, std::uint32_t mask_h = 1) {
    std::vector<std::uint8_t> out(std::size_t{inputs.target.width} * inputs.target.height * 4);
    const PackedBlit packed = pack_blit(inputs);
    draw_blit(packed.uniforms, {source.view(), lut, mask, mask_w, mask_h},
              {out.data(), inputs.target.width, inputs.target.height});
    return out;
}

BlitInputs same_size(const Image& s) {
    BlitInputs in;
    in.source = in.sequence = in.target = {s.width, s.height};
    in.basis_outside_color = {0, 0, 0, 1};
    return in;
}

TEST(BlitGeometry, LetterboxAndFit) {
    const struct {
        const char* name;
        Size source, sequence, target;
        Vec4 fit, basis;
    } cases[] = {
        {"same aspect", {3840, 2160}, {1920, 1080}, {1920, 1080}, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {"letterbox", {1920, 1080}, {1920, 1080}, {1000, 1000}, {0, 0.21875f, 1, 0.5625f}, {0, 0.21875f, 1, 0.5625f}},
        {"portrait source", {1080, 1920}, {1920, 1080}, {1920, 1080}, {0.341796875f, 0, 0.31640625f, 1}, {0, 0, 1, 1}},
        {"aspects within 0.5 %", {17778, 10000}, {17700, 10000}, {17700, 10000}, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {"pillarbox", {1000, 1000}, {1000, 1000}, {2000, 1000}, {0.25f, 0, 0.5f, 1}, {0.25f, 0, 0.5f, 1}},
        {"zero side", {0, 10}, {1920, 1080}, {0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        const auto [fit, basis] = fit_and_basis(c.source, c.sequence, c.target);
        EXPECT_EQ(fit, c.fit) << c.name;
        EXPECT_EQ(basis, c.basis) << c.name;
    }
}

TEST(BlitGeometry, TransformFromTheWire) {
    descriptor::SpatialTransformWire wire;
    wire.rotation_mdeg = -45000;
    wire.translate_x_uv_q = 250000;
    const SpatialTransform t = spatial_transform_from_wire(wire);
    EXPECT_EQ(t.rotation_deg, -45.0f);
    EXPECT_EQ(t.scale_x, 1.0f);
    EXPECT_EQ(t.translate_x, 0.25f);
    EXPECT_EQ(t.crop_width, 1.0f);
}

TEST(BlitShader, WithoutLaneThePixelsPassUnchanged) {
    const Image source(5, 3);
    EXPECT_EQ(blit(source, same_size(source)), source.bytes);
    // A neutral delta (all values zero) picks no lane either.
    BlitInputs in = same_size(source);
    in.lane = DeltaGrade{};
    EXPECT_EQ(pack_blit(in).uniforms.color0.w, 0.0f);
}

TEST(BlitShader, ZoomPanAndCrop) {
    const Image source(8, 8);
    BlitInputs zoomed = same_size(source);
    zoomed.viewer.zoom = 0.5f;  // the sequence fills the middle half
    const auto out = blit(source, zoomed);
    const auto pixel = [&](const std::vector<std::uint8_t>& b, int x, int y) {
        return std::vector<std::uint8_t>(b.begin() + (y * 8 + x) * 4, b.begin() + (y * 8 + x) * 4 + 4);
    };
    EXPECT_EQ(pixel(out, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 255}));  // pasteboard
    EXPECT_NE(pixel(out, 4, 4), (std::vector<std::uint8_t>{0, 0, 0, 255}));

    BlitInputs cropped = same_size(source);
    cropped.transform.crop_x = 0.5f;
    cropped.transform.crop_width = 0;
    cropped.source_outside_color = {1, 0, 0, 1};
    const auto c = blit(source, cropped);
    int shown = 0;
    for (int x = 0; x < 8; ++x) shown += pixel(c, x, 2) != std::vector<std::uint8_t>{0, 0, 255, 255};
    EXPECT_EQ(shown, 0);  // the single column at crop_x falls between pixel centres
}

float code(std::uint32_t c) { return static_cast<float>(c) / 255.0f; }

TEST(BlitShader, StoredChannelsRoundHalfAwayFromZeroAndClamp) {
    // Quarter codes hit every half exactly; the nudged values sit one float
    // either side of a half.
    for (int k = 0; k <= 4 * 255; ++k) {
        const float c = static_cast<float>(k) / (4 * 255.0f);
        for (const float x : {c, std::nextafter(c, 0.0f), std::nextafter(c, 1.0f)}) {
            const float clamped = std::clamp(x, 0.0f, 1.0f);
            ASSERT_EQ(to_unorm8(x), std::lround(clamped * 255.0f)) << x;
        }
    }
    EXPECT_EQ(to_unorm8(0.5f / 255 - 1e-9f), 0);
    EXPECT_EQ(to_unorm8(-3), 0);
    EXPECT_EQ(to_unorm8(7), 255);
    EXPECT_EQ(to_unorm8(std::nanf("")), 0);
}

std::shared_ptr<const ProgramColorGrade> every_grade_stage() {
    auto g = std::make_shared<ProgramColorGrade>();
    g->basic = {1.2f, 0.02f, 1.1f, 1.3f};
    g->wheel_midtones = {0.2f, 0, -0.1f};
    g->hsl = {{{{200, 90, 30, 50}}, {{90, 30, 50, 80}}, {{30, 20, 15, -5}}}};
    g->basic_enabled = g->tone_enabled = g->rgb_curves_enabled = g->hue_sat_curves_enabled = g->wheels_enabled =
        g->hsl_enabled = true;
    return g;
}

// The whole-target draw works the geometry out per row and column when
// nothing rotates; every pixel must still be what the fragment gives it.
TEST(BlitShader, TheDrawnTargetIsTheFragmentAtEveryPixelCentre) {
    const Image source(13, 7);
    std::array<Vec4, 2 * kMaxBlitEffects> mosaic{};
    mosaic[0] = {kEffectMosaic, 4, 3, 0};
    std::vector<float> mask(5 * 4);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>(i % 3) / 2;
    const auto lut = ProgramColorGrade::initial_curve_table();
    struct Case {
        const char* name;
        void (*change)(BlitInputs&);
        bool with_mask = false;
    };
    const Case cases[] = {
        {"scaled down into a letterbox", [](BlitInputs& in) { in.target = {9, 9}; }},
        {"scaled up, pillarboxed", [](BlitInputs& in) { in.target = {40, 11}; }},
        {"viewer zoom and pan", [](BlitInputs& in) { in.viewer = {1.7f, 0.1f, -0.05f}; }},
        {"moved, scaled, anchored and cropped",
         [](BlitInputs& in) {
             in.transform = {0, 0.6f, 1.3f, 0.2f, 0.7f, 0.15f, -0.1f, 0.1f, 0.2f, 0.7f, 0.5f};
             in.source_outside_color = {0.2f, 0.4f, 0.6f, 1};
         }},
        {"mosaic", [](BlitInputs& in) { in.effect_count = 1; }},
        {"delta lane under a mask", [](BlitInputs& in) { in.lane = DeltaGrade{.exposure = 0.4f, .temperature = 30}; },
         true},
        {"every grade stage under a mask", [](BlitInputs& in) { in.lane = every_grade_stage(); }, true},
        {"rotated (drawn per pixel)", [](BlitInputs& in) { in.transform.rotation_deg = 30; }},
        {"rotated and graded",
         [](BlitInputs& in) {
             in.transform.rotation_deg = 30;
             in.lane = every_grade_stage();
         }},
    };
    for (const Case& c : cases) {
        BlitInputs in = same_size(source);
        in.sequence = {16, 9};
        in.target = {20, 12};
        in.effects = &mosaic;
        c.change(in);
        const auto mask_plane = c.with_mask ? std::span<const float>(mask) : std::span<const float>();
        const auto drawn = blit(source, in, lut, mask_plane, c.with_mask ? 5 : 1, c.with_mask ? 4 : 1);
        const BlitUniforms u = pack_blit(in).uniforms;
        const BlitBindings b{source.view(), lut, mask_plane, c.with_mask ? 5u : 1u, c.with_mask ? 4u : 1u};
        int differing = 0;
        for (std::uint32_t y = 0; y < in.target.height; ++y) {
            for (std::uint32_t x = 0; x < in.target.width; ++x) {
                const Rgba f = blit_fragment(u, b, (x + 0.5f) / in.target.width, (y + 0.5f) / in.target.height);
                const std::uint8_t* p = drawn.data() + (std::size_t{y} * in.target.width + x) * 4;
                differing += p[0] != to_unorm8(f.b) || p[1] != to_unorm8(f.g) || p[2] != to_unorm8(f.r) ||
                             p[3] != to_unorm8(f.a);
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}

// An unmoved picture of the target's size is copied rather than sampled;
// the copy must be exactly the fragment's picture, and a present that moves
// a pixel by the least amount must not be taken for one.
TEST(BlitShader, AnUnmovedPictureOfTheTargetsSizeIsTheFragmentsPictureToo) {
    struct Case {
        const char* name;
        Size size;
        void (*change)(BlitInputs&);
        bool is_source;  // the picture drawn is the source's bytes
    };
    const Case cases[] = {
        {"1080p as it is", {1920, 1080}, [](BlitInputs&) {}, true},
        {"odd sizes as they are", {13, 7}, [](BlitInputs&) {}, true},
        {"one pixel", {1, 1}, [](BlitInputs&) {}, true},
        {"panned by a quarter of a pixel", {13, 7}, [](BlitInputs& in) { in.viewer.pan_x = 0.25f / 13; }, false},
        {"zoomed in a little", {1920, 1080}, [](BlitInputs& in) { in.viewer.zoom = 1.001f; }, false},
        {"moved by a pixel", {13, 7}, [](BlitInputs& in) { in.transform.translate_x = 1.0f / 13; }, false},
        {"letterboxed into another sequence", {13, 7}, [](BlitInputs& in) { in.sequence = {16, 9}; }, false},
        {"drawn from a smaller source", {13, 7}, [](BlitInputs& in) { in.source = {12, 7}; }, false},
        {"graded", {13, 7}, [](BlitInputs& in) { in.lane = DeltaGrade{.exposure = 0.4f}; }, false},
        {"rotated by a degree", {13, 7}, [](BlitInputs& in) { in.transform.rotation_deg = 1; }, false},
    };
    for (const Case& c : cases) {
        const Image source(c.size.width, c.size.height);
        BlitInputs in = same_size(source);
        c.change(in);
        // The bound source is the frame itself; `in.source` only says what
        // size the geometry takes it for.
        const auto drawn = blit(source, in);
        const BlitUniforms u = pack_blit(in).uniforms;
        const BlitBindings b{source.view(), {}, {}, 1, 1};
        std::vector<std::uint8_t> fragments(drawn.size());
        draw_blit_rows(u, b, {fragments.data(), c.size.width, c.size.height}, 0, c.size.height);
        EXPECT_EQ(drawn, fragments) << c.name;
        EXPECT_EQ(drawn == source.bytes, c.is_source) << c.name;
    }
}


BlitUniforms with_effect(Vec4 first, Vec4 second = {}) {
    BlitUniforms u{};
    u.fx_header = {1, 8, 8, 0};
    u.fx[0] = first;
    u.fx[1] = second;
    return u;
}

TEST(BlitShader, PosterizeAndTintMatchTheSettledCodes) {
    const BlitUniforms two_levels = with_effect({kEffectPosterize, 2, 0, 0});
    for (std::uint32_t c = 0; c < 256; ++c) {
        const Rgba out = apply_color_effects(two_levels, {}, 0.5f, 0.5f, {code(c), code(c), code(c), 1});
        EXPECT_EQ(to_unorm8(out.r), c < 128 ? 0 : 255) << c;
    }
    const BlitUniforms flat_tint = with_effect({kEffectTint, 128, 128, 128}, {128, 128, 128, 1});
    for (std::uint32_t c = 0; c < 256; c += 5) {
        const Rgba out = apply_color_effects(flat_tint, {}, 0.5f, 0.5f, {code(c), code(255 - c), code(c / 2), 1});
        EXPECT_EQ(to_unorm8(out.r), 128);
        EXPECT_EQ(to_unorm8(out.g), 128);
        EXPECT_EQ(to_unorm8(out.b), 128);
        EXPECT_EQ(out.a, 1.0f);
    }
}

TEST(BlitShader, BlurAndMosaic) {
    const Image source(8, 8);
    const float u = 0.3f, v = 0.6f;
    const Rgba plain = sample_source(source.view(), u, v);
    EXPECT_EQ(apply_color_effects(with_effect({kEffectGaussianBlur, 0.5f}), source.view(), u, v, {}), plain);
    const Rgba blurred = apply_color_effects(with_effect({kEffectGaussianBlur, 0.6f}), source.view(), u, v, {});
    EXPECT_NE(blurred, plain);

    BlitInputs mosaic = same_size(source);
    const std::array<Vec4, 2 * kMaxBlitEffects> fx{Vec4{kEffectMosaic, 0, 0, 0}};
    mosaic.effects = &fx;
    mosaic.effect_count = 1;
    const auto out = blit(source, mosaic);
    const Rgba centre = sample_source(source.view(), 0.5f, 0.5f);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i + 2], to_unorm8(centre.r)) << i;
        EXPECT_EQ(out[i], to_unorm8(centre.b)) << i;
    }
}

std::shared_ptr<ProgramColorGrade> tone_only_inverting() {
    auto grade = std::make_shared<ProgramColorGrade>();
    grade->tone_enabled = true;
    for (int i = 0; i < 256; ++i) grade->curve_table[static_cast<std::size_t>(i)] = static_cast<float>(255 - i) / 255.0f;
    return grade;
}

TEST(BlitShader, ToneOnlyGradeMapsByNearestCode) {
    const auto grade = tone_only_inverting();
    BlitInputs in;
    in.lane = grade;
    const PackedBlit packed = pack_blit(in);
    ASSERT_TRUE(packed.uses_grade);
    for (std::uint32_t c = 0; c < 256; c += 3) {
        const Rgba out = absolute_grade(packed.uniforms, grade->curve_table, {code(c), code(c), code(c), 1});
        EXPECT_EQ(to_unorm8(out.g), 255 - c) << c;
    }
    // A grade without stages is no grade.
    in.lane = std::make_shared<ProgramColorGrade>();
    EXPECT_FALSE(pack_blit(in).uses_grade);
    EXPECT_EQ(pack_blit(in).uniforms.color0.w, 0.0f);
}

TEST(BlitShader, ZeroCoverageLeavesTheUngradedColourBitForBit) {
    const Image source(6, 4);
    const std::vector<float> none(6 * 4, 0.0f);
    const std::vector<float> full(6 * 4, 1.0f);
    const auto grade = tone_only_inverting();
    BlitInputs graded = same_size(source);
    graded.lane = grade;
    EXPECT_EQ(blit(source, graded, grade->curve_table, none, 6, 4), source.bytes);
    EXPECT_NE(blit(source, graded, grade->curve_table, full, 6, 4), source.bytes);

    BlitInputs delta = same_size(source);
    delta.lane = DeltaGrade{.exposure = 1, .temperature = 50};
    EXPECT_EQ(blit(source, delta, {}, none, 6, 4), source.bytes);
    EXPECT_NE(blit(source, delta), source.bytes);
}

TEST(BlitShader, DeltaExposureBrightnessContrastAndSaturationWorkOnTheDisplayValues) {
    const struct {
        const char* what;
        Vec4 color0;  // exposure, contrast, saturation
        float brightness;
        Rgba in, out;
    } cases[] = {
        {"one stop down halves white", {-1, 0, 0, 1}, 0, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}},
        {"brightness adds its hundredth", {0, 0, 0, 1}, 50, {0.2f, 0.2f, 0.2f, 1}, {0.7f, 0.7f, 0.7f, 1}},
        {"contrast pivots on the middle", {0, 100, 0, 1}, 0, {0.75f, 0.25f, 0.5f, 1}, {1, 0, 0.5f, 1}},
        {"saturation by its log2 ratio, about the luma",
         {0, 0, -8, 1}, 0, {1, 0, 0, 1}, {0.2126f + 0.7874f / 256, 0.2126f * 255 / 256, 0.2126f * 255 / 256, 1}},
    };
    for (const auto& c : cases) {
        BlitUniforms u{};
        u.color0 = c.color0;
        u.color1.z = c.brightness;
        const Rgba got = delta_lane(u, c.in);
        EXPECT_NEAR(got.r, c.out.r, 1e-4) << c.what;
        EXPECT_NEAR(got.g, c.out.g, 1e-4) << c.what;
        EXPECT_NEAR(got.b, c.out.b, 1e-4) << c.what;
    }
}

TEST(BlitShader, DeltaTemperatureReachesTwiceTheSliderRange) {
    BlitUniforms a{}, b{}, c{};
    a.color1.x = 200;  // from -100 to +100: t = 2
    b.color1.x = 500;  // clamped to 2 as well
    c.color1.x = 100;
    const Rgba grey{0.5f, 0.5f, 0.5f, 1};
    EXPECT_EQ(delta_lane(a, grey), delta_lane(b, grey));
    EXPECT_NE(delta_lane(a, grey), delta_lane(c, grey));
    EXPECT_GT(delta_lane(a, grey).r, delta_lane(c, grey).r);
}

}  // namespace
}  // namespace tavik::preview::gpu
