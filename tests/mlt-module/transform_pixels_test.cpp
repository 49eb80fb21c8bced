#include "mlt-module/support/mlt_env.hpp"
#include "transform_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_transform_params identity_params(int width, int height) {
    tavik_transform_params p{};
    p.source_width = width;
    p.source_height = height;
    p.pixel_aspect = 1.0;
    p.scale_x = 1.0;
    p.scale_y = 1.0;
    p.crop_width = 1.0;
    p.crop_height = 1.0;
    p.opacity = 1.0;
    return p;
}

// Places a layer of lw x lh at whole-pixel offset (dx, dy) in a W x H frame.
tavik_transform_params placed(int frame_w, int frame_h, int lw, int lh, int dx, int dy, double opacity) {
    tavik_transform_params p = identity_params(frame_w, frame_h);
    p.scale_x = static_cast<double>(lw) / frame_w;
    p.scale_y = static_cast<double>(lh) / frame_h;
    p.translate_x = static_cast<double>(dx) / frame_w;
    p.translate_y = static_cast<double>(dy) / frame_h;
    p.opacity = opacity;
    return p;
}

std::vector<uint8_t> raw_rgba(const std::string& lavfi, const std::string& name) {
    const auto path = scratch_dir() / (name + ".rgba");
    const auto r = run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + lavfi +
                               "' -frames:v 1 -f rawvideo -pix_fmt rgba '" + path.string() + "'");
    EXPECT_EQ(r.status, 0) << lavfi;
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> ffmpeg_overlay(const std::string& bg, const std::string& layer, int x, int y,
                                    const std::string& name) {
    const auto path = scratch_dir() / (name + ".rgba");
    const auto r = run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + bg + "' -f lavfi -i '" + layer +
                               "' -filter_complex '[0][1]overlay=x=" + std::to_string(x) + ":y=" +
                               std::to_string(y) + ":format=rgb' -frames:v 1 -f rawvideo -pix_fmt rgba '" +
                               path.string() + "'");
    EXPECT_EQ(r.status, 0);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RgbaImage as_image(int w, int h, std::vector<uint8_t> pixels) { return {w, h, std::move(pixels)}; }

TEST(LayerTransform, WholePixelMovesWithOpacityMatchFfmpegOverlay) {
    const std::string bg = "testsrc2=size=64x48,format=rgba";
    struct Case {
        int x, y;
        double alpha; // the layer's own alpha, as ffmpeg applies it
        double opacity;
    };
    const Case cases[] = {{10, 7, 1.0, 0.6}, {-5, 20, 0.6, 1.0}, {50, -3, 0.8, 0.5}};
    for (const Case& c : cases) {
        const std::string layer = "smptebars=size=24x16,format=rgba,colorchannelmixer=aa=" +
                                  std::to_string(c.alpha * c.opacity);
        const std::string opaque_layer = "smptebars=size=24x16,format=rgba,colorchannelmixer=aa=" + std::to_string(c.alpha);
        const auto background = raw_rgba(bg, "overlay_bg");
        const auto layer_pixels = raw_rgba(opaque_layer, "overlay_layer_" + std::to_string(c.alpha));
        ASSERT_EQ(background.size(), 64u * 48u * 4u);
        ASSERT_EQ(layer_pixels.size(), 24u * 16u * 4u);
        std::vector<uint8_t> out(background.size());
        const auto p = placed(64, 48, 24, 16, c.x, c.y, c.opacity);
        ASSERT_EQ(tavik_transform_rgba(out.data(), background.data(), layer_pixels.data(), 64, 48, 256, 256, 24, 16,
                                       96, 0, 48, &p),
                  0);
        const auto peer = ffmpeg_overlay(bg, layer, c.x, c.y, "overlay_" + std::to_string(c.x));
        EXPECT_LE(max_rgb_difference(as_image(64, 48, out), as_image(64, 48, peer)), 1) << c.x << "," << c.y;
    }
}

TEST(LayerTransform, CompositeRulesAtSamplePixels) {
    // A 2x2 layer over a 2x2 frame, identity geometry.
    const std::vector<uint8_t> layer = {200, 100, 50, 128, 200, 100, 50, 128, 200, 100, 50, 128, 200, 100, 50, 128};
    const std::vector<uint8_t> clear(16, 0);
    const std::vector<uint8_t> grey = {40, 40, 40, 255, 40, 40, 40, 255, 40, 40, 40, 255, 40, 40, 40, 255};
    std::vector<uint8_t> out(16);
    auto p = identity_params(2, 2);
    ASSERT_EQ(tavik_transform_rgba(out.data(), clear.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 0, 2, &p), 0);
    const double a = 128.0 / 255.0;
    EXPECT_EQ(out[0], static_cast<int>(std::floor(a * 200.0 + 0.5)));
    EXPECT_EQ(out[3], 128);
    ASSERT_EQ(tavik_transform_rgba(out.data(), grey.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 0, 2, &p), 0);
    EXPECT_EQ(out[0], static_cast<int>(std::floor((40.0 + a * (200.0 - 40.0)) + 0.5)));
    EXPECT_EQ(out[3], 255);
    p.opacity = 2.0; // doubles the alpha before the clamp
    ASSERT_EQ(tavik_transform_rgba(out.data(), grey.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 0, 2, &p), 0);
    EXPECT_EQ(out[0], 200);
    p.opacity = -1.0;
    ASSERT_EQ(tavik_transform_rgba(out.data(), grey.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 0, 2, &p), 0);
    EXPECT_EQ(out, grey);
    // A crop that ends just before the pixel centres of the right column.
    p = identity_params(2, 2);
    p.crop_width = 0.74;
    ASSERT_EQ(tavik_transform_rgba(out.data(), grey.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 0, 2, &p), 0);
    EXPECT_NE(out[0], 40);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 8), std::vector<uint8_t>({40, 40, 40, 255}));
}

TEST(LayerTransform, RejectionsLeaveTheDestinationAlone) {
    const std::vector<uint8_t> layer(16, 255);
    const std::vector<uint8_t> bg(16, 10);
    const tavik_mask* no_masks = nullptr;
    struct Case {
        const char* what;
        void (*mutate)(tavik_transform_params&);
    };
    const Case cases[] = {
        {"blend 23", [](tavik_transform_params& p) { p.blend_mode = 23; }},
        {"negative scale", [](tavik_transform_params& p) { p.scale_x = -1.0; }},
        {"crop beyond", [](tavik_transform_params& p) { p.crop_width = 1.00001; }},
        {"null masks", [](tavik_transform_params& p) { p.mask_count = 1; }},
        {"nan translate", [](tavik_transform_params& p) { p.translate_y = std::nan(""); }},
        {"zero aspect", [](tavik_transform_params& p) { p.pixel_aspect = 0.0; }},
    };
    for (const Case& c : cases) {
        auto p = identity_params(2, 2);
        p.masks = no_masks;
        c.mutate(p);
        std::vector<uint8_t> out(16, 77);
        EXPECT_EQ(tavik_transform_rgba(out.data(), bg.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 0, 2, &p), 1)
            << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(16, 77)) << c.what;
    }
    auto p = identity_params(2, 2);
    std::vector<uint8_t> out(16, 77);
    EXPECT_EQ(tavik_transform_rgba(out.data(), bg.data(), layer.data(), 2, 2, 7, 8, 2, 2, 8, 0, 2, &p), 1);
    EXPECT_EQ(tavik_transform_rgba(out.data(), bg.data(), layer.data(), 2, 2, 8, 8, 2, 2, 8, 1, 2, &p), 1);
}

TEST(LayerTransform, FastPathsGiveTheGeneralResult) {
    const auto background = raw_rgba("testsrc2=size=64x48,format=rgba", "fast_bg");
    const auto layer = raw_rgba("smptebars=size=40x30,format=rgba,colorchannelmixer=aa=0.7", "fast_layer");
    ASSERT_EQ(layer.size(), 40u * 30u * 4u);
    std::vector<tavik_transform_params> cases;
    auto p = identity_params(40, 30);
    p.scale_x = 0.7;
    p.scale_y = 1.3;
    p.translate_x = 0.13;
    p.anchor_x = 0.25;
    p.crop_x = 0.1;
    p.crop_width = 0.8;
    p.pixel_aspect = 1.1;
    p.blend_mode = 3;
    cases.push_back(p);
    p.rotation_degrees = 17.0;
    cases.push_back(p);
    const tavik_mask ellipse{0, 0, 0, 1.0, 4.0, 0.0, 0.5, 0.5, 0.3, 0.4, 0, nullptr};
    p.rotation_degrees = 0.0;
    p.mask_count = 1;
    p.masks = &ellipse;
    cases.push_back(p);
    // Unmasked, normal blend: the plain compositing rows, shrunk and
    // enlarged, at full and partial opacity.
    p = identity_params(40, 30);
    p.scale_x = 0.5;
    p.scale_y = 0.5;
    p.translate_x = -0.07;
    p.anchor_y = 0.3;
    cases.push_back(p);
    p.scale_x = 1.7;
    p.crop_y = 0.2;
    p.crop_height = 0.7;
    p.pixel_aspect = 0.9;
    p.opacity = 0.45;
    cases.push_back(p);
    for (const auto& params : cases) {
        std::vector<uint8_t> fast(background.size());
        std::vector<uint8_t> slow(background.size());
        ASSERT_EQ(tavik_transform_rgba(fast.data(), background.data(), layer.data(), 64, 48, 256, 256, 40, 30, 160, 0,
                                       48, &params),
                  0);
        tavik_transform_set_bounds_fast_path_for_tests(0);
        tavik_transform_set_axis_aligned_fast_path_for_tests(0);
        ASSERT_EQ(tavik_transform_rgba(slow.data(), background.data(), layer.data(), 64, 48, 256, 256, 40, 30, 160, 0,
                                       48, &params),
                  0);
        tavik_transform_set_bounds_fast_path_for_tests(1);
        tavik_transform_set_axis_aligned_fast_path_for_tests(1);
        EXPECT_EQ(fast, slow) << "rotation " << params.rotation_degrees;
        // In place, in slices: the same bytes.
        std::vector<uint8_t> in_place = background;
        for (int first = 0; first < 48; first += 10) {
            const int rows = std::min(10, 48 - first);
            ASSERT_EQ(tavik_transform_rgba(in_place.data() + first * 256, in_place.data() + first * 256, layer.data(),
                                           64, rows, 256, 256, 40, 30, 160, first, 48, &params),
                      0);
        }
        EXPECT_EQ(in_place, fast);
    }
}

TEST(LayerTransform, SixteenBitAgreesWithEightBit) {
    const auto background = raw_rgba("testsrc2=size=32x24,format=rgba", "deep_bg");
    const auto layer = raw_rgba("smptebars=size=20x12,format=rgba,colorchannelmixer=aa=0.5", "deep_layer");
    auto p = identity_params(20, 12);
    p.rotation_degrees = 30.0;
    p.scale_x = 0.8;
    std::vector<uint16_t> bg16(background.begin(), background.end());
    std::vector<uint16_t> layer16(layer.begin(), layer.end());
    for (auto& v : bg16) v = static_cast<uint16_t>(v * 257);
    for (auto& v : layer16) v = static_cast<uint16_t>(v * 257);
    std::vector<uint8_t> out8(background.size());
    std::vector<uint16_t> out16(background.size());
    ASSERT_EQ(tavik_transform_rgba(out8.data(), background.data(), layer.data(), 32, 24, 128, 128, 20, 12, 80, 0, 24, &p), 0);
    ASSERT_EQ(tavik_transform_rgba64(out16.data(), bg16.data(), layer16.data(), 32, 24, 256, 256, 20, 12, 160, 0, 24, &p), 0);
    for (size_t i = 0; i < out8.size(); ++i) {
        ASSERT_LE(std::abs((out16[i] + 128) / 257 - int{out8[i]}), 1) << i;
    }
}

TEST(LayerTransform, DrawnRowsAndIdentityLayer) {
    auto p = identity_params(64, 48);
    p.scale_x = 0.25;
    p.scale_y = 0.25;
    p.translate_x = -0.9; // entirely left of the frame
    int first = -1, end = -1;
    tavik_transform_drawn_rows(&p, 64, 48, &first, &end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 0);
    const std::vector<uint8_t> bg(64 * 48 * 4, 9);
    const std::vector<uint8_t> layer(64 * 48 * 4, 200);
    std::vector<uint8_t> out(bg.size(), 0);
    ASSERT_EQ(tavik_transform_rgba(out.data(), bg.data(), layer.data(), 64, 48, 256, 256, 64, 48, 256, 0, 48, &p), 0);
    EXPECT_EQ(out, bg);
    p.translate_x = 0.0;
    p.translate_y = 0.3;
    tavik_transform_drawn_rows(&p, 64, 48, &first, &end);
    // The layer covers rows 14.4 to 26.4: one pixel of margin each side.
    EXPECT_EQ(first, 12);
    EXPECT_EQ(end, 28);
    tavik_transform_drawn_rows(nullptr, 64, 48, &first, &end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 48);
    const auto id = identity_params(64, 48);
    EXPECT_EQ(tavik_transform_is_identity_layer(&id, 64, 48, 64, 48), 1);
    EXPECT_EQ(tavik_transform_is_identity_layer(&id, 64, 48, 32, 48), 0);
}

struct RenderCount {
    int calls = 0;
    const tavik_static_transform_request* request = nullptr;
};

int render_through_kernel(void* data) {
    auto* count = static_cast<RenderCount*>(data);
    ++count->calls;
    const auto* r = count->request;
    return tavik_transform_rgba(r->destination, r->background, r->layer, r->output_width, r->output_height,
                                r->output_stride, r->output_stride, r->layer_width, r->layer_height, r->layer_stride, 0,
                                r->output_height, r->params);
}

TEST(StaticTransformCache, HitsOnlyForIdenticalBytes) {
    mlt_repository_for_tests();
    std::vector<uint8_t> bg(16 * 8 * 4, 30);
    std::vector<uint8_t> layer(8 * 4 * 4, 220);
    std::vector<uint8_t> out(bg.size());
    auto p = identity_params(8, 4);
    p.opacity = 0.5;
    tavik_static_transform_request request{out.data(), bg.data(), layer.data(), 16, 8, 64, 8, 4, 32, &p};
    RenderCount count{0, &request};
    ASSERT_EQ(tavik_static_transform_apply(&request, render_through_kernel, &count), 0);
    const auto first = out;
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(tavik_static_transform_apply(&request, render_through_kernel, &count), 0);
    EXPECT_EQ(count.calls, 1);
    EXPECT_EQ(out, first);
    bg[5] = 31;
    ASSERT_EQ(tavik_static_transform_apply(&request, render_through_kernel, &count), 0);
    EXPECT_EQ(count.calls, 2);
    // A smaller frame is rendered without the cache, and leaves it alone.
    std::vector<uint8_t> small_bg(8 * 4 * 4, 30);
    std::vector<uint8_t> small_out(small_bg.size());
    tavik_static_transform_request small{small_out.data(), small_bg.data(), layer.data(), 8, 4, 32, 8, 4, 32, &p};
    RenderCount small_count{0, &small};
    ASSERT_EQ(tavik_static_transform_apply(&small, render_through_kernel, &small_count), 0);
    ASSERT_EQ(tavik_static_transform_apply(&small, render_through_kernel, &small_count), 0);
    EXPECT_EQ(small_count.calls, 2);
    ASSERT_EQ(tavik_static_transform_apply(&request, render_through_kernel, &count), 0);
    EXPECT_EQ(count.calls, 2);
}

} // namespace
} // namespace tavik::module::test
