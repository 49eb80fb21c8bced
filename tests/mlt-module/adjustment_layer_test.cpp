#include "adjustment_pixels.hpp"
#include "gpu_plan.hpp"
#include "levels_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"
#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::module::test {
namespace {

TEST(AdjustmentMix, OpacityModeAndMask) {
    const std::vector<uint8_t> backdrop = {10, 20, 30, 255, 200, 100, 50, 0};
    const std::vector<uint8_t> changed = {13, 60, 32, 255, 0, 0, 0, 255};
    struct Case {
        const char* name;
        double opacity;
        std::vector<float> mask;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"opacity 0 is the picture below", 0.0, {}, backdrop},
        {"opacity 1 normal is the changed picture", 1.0, {}, changed},
        {"opacity 1.5 acts as 1", 1.5, {}, changed},
        // 10 + 0.5 * 3 = 11.5 rounds away from zero; alpha 127.5 -> 128.
        {"half mask averages", 1.0, {0.5f, 0.5f}, {12, 40, 31, 255, 100, 50, 25, 128}},
        {"mask clamps", 1.0, {-1.0f, 2.0f}, {10, 20, 30, 255, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = changed;
        const adjustment_mix_args args{out.data(), backdrop.data(), out.size(), c.opacity, 0,
                                       c.mask.empty() ? nullptr : c.mask.data(), c.mask.size()};
        ASSERT_EQ(tavik_adjustment_mix_rgba(&args), 0) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // The 16-bit twin on the same values widened.
    std::vector<uint16_t> b16(backdrop.begin(), backdrop.end());
    std::vector<uint16_t> c16(changed.begin(), changed.end());
    for (auto& v : b16) v = widen8(static_cast<uint8_t>(v));
    for (auto& v : c16) v = widen8(static_cast<uint8_t>(v));
    const float half[2] = {0.5f, 0.5f};
    adjustment_mix_args deep{c16.data(), b16.data(), c16.size() * 2, 1.0, 0, half, 2};
    ASSERT_EQ(tavik_adjustment_mix_rgba64(&deep), 0);
    EXPECT_EQ(c16[0], static_cast<uint16_t>(std::round((10 * 257 + 13 * 257) / 2.0)));

    // Refusals leave the pixels alone.
    std::vector<uint8_t> out = changed;
    const adjustment_mix_args refused[] = {
        {out.data(), backdrop.data(), out.size(), NAN, 0, nullptr, 0},
        {out.data(), backdrop.data(), out.size(), 1.0, 23, nullptr, 0},
        {out.data(), backdrop.data(), 6, 1.0, 0, nullptr, 0},
        {out.data(), backdrop.data(), out.size(), 1.0, 0, half, 1},
        {out.data(), nullptr, out.size(), 1.0, 0, nullptr, 0},
    };
    for (const adjustment_mix_args& args : refused) {
        EXPECT_EQ(tavik_adjustment_mix_rgba(&args), 1);
    }
    EXPECT_EQ(tavik_adjustment_mix_rgba(nullptr), 1);
    EXPECT_EQ(out, changed);
}

constexpr int kWidth = 6;
constexpr int kHeight = 4;

struct Below {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight * 4);
    Below() {
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>((i * 53 + 7) % 256);
        }
    }
};

int below_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto* below = static_cast<Below*>(mlt_frame_pop_service(frame));
    auto* copy = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(below->pixels.size())));
    std::memcpy(copy, below->pixels.data(), below->pixels.size());
    mlt_frame_set_image(frame, copy, static_cast<int>(below->pixels.size()), mlt_pool_release);
    *image = copy;
    *format = mlt_image_rgba;
    *width = kWidth;
    *height = kHeight;
    return 0;
}

// The picture below, the source, a levels effect and the mix, as the host
// attaches them to the adjustment clip.
class AdjustmentLayer : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(kWidth, kHeight);
        source_ = mlt_factory_filter(profile_, "tavik.adjustment_source", nullptr);
        levels_ = mlt_factory_filter(profile_, "tavik.levels", nullptr);
        mix_ = mlt_factory_filter(profile_, "tavik.adjustment_mix", nullptr);
        ASSERT_NE(source_, nullptr);
        ASSERT_NE(mix_, nullptr);
        // The effect is animated over the clip: only clip time gives gamma 0.5.
        mlt_properties_set(MLT_FILTER_PROPERTIES(levels_), "gamma", "0=0.5;10=2.0");
        mlt_properties_set(MLT_FILTER_PROPERTIES(mix_), "opacity", "0=0.6;3=0.6;10=0.1");
    }
    void TearDown() override {
        for (mlt_filter f : {source_, levels_, mix_}) {
            mlt_filter_close(f);
        }
        mlt_profile_close(profile_);
    }
    mlt_frame layer_frame() {
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_frame_push_service(frame, &below_);
        mlt_frame_push_get_image(frame, below_get_image);
        mlt_properties p = MLT_FRAME_PROPERTIES(frame);
        mlt_properties_set_int(p, "meta.playlist.clip_position", 0);
        mlt_properties_set_int(p, "meta.playlist.clip_length", 11);
        mlt_properties_set_int(p, "pos.test", 77);
        mlt_frame_set_position(frame, 40);
        for (mlt_filter f : {source_, levels_, mix_}) {
            mlt_filter_process(f, frame);
        }
        return frame;
    }
    // The mix worked out by hand in 16 bits at clip position 0.
    std::vector<uint16_t> expected16(mlt_frame frame) {
        std::vector<uint16_t> backdrop(below_.pixels.size());
        for (size_t i = 0; i < backdrop.size(); ++i) {
            backdrop[i] = widen8(below_.pixels[i]);
        }
        std::vector<uint16_t> changed = backdrop;
        tavik_gpu_op op{};
        int active = 0;
        mlt_frame_set_position(frame, 0);
        EXPECT_EQ(tavik_gpu_effect_levels.operation(levels_, frame, &op, &active), 0);
        EXPECT_EQ(tavik_gpu_effect_levels.apply_cpu(changed.data(), kWidth, kHeight, &op), 0);
        const adjustment_mix_args args{changed.data(), backdrop.data(), changed.size() * 2, 0.6, 0, nullptr, 0};
        EXPECT_EQ(tavik_adjustment_mix_rgba64(&args), 0);
        return changed;
    }

    Below below_;
    mlt_profile profile_ = nullptr;
    mlt_filter source_ = nullptr;
    mlt_filter levels_ = nullptr;
    mlt_filter mix_ = nullptr;
};

TEST_F(AdjustmentLayer, CpuPathMixesAtClipTime) {
    mlt_frame frame = layer_frame();
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = 0;
    int h = 0;
    mlt_get_image top = mlt_frame_pop_get_image(frame);
    ASSERT_EQ(top(frame, &image, &format, &w, &h, 0), 0);
    EXPECT_EQ(mlt_frame_get_position(frame), 40) << "the frame keeps its timeline position";
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "pos.test"), 0);

    // 8-bit reference: levels at clip position 0, then the mix at 0.6.
    std::vector<uint8_t> changed = below_.pixels;
    mlt_frame probe = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    ASSERT_EQ(tavik_gpu_effect_levels.operation(levels_, probe, &op, &active), 0);
    mlt_frame_close(probe);
    tavik_levels_parameters blocks[3];
    std::memcpy(blocks, op.parameters, sizeof blocks);
    ASSERT_DOUBLE_EQ(blocks[0].gamma, 0.5);
    ASSERT_EQ(tavik_levels_rgba_channels(changed.data(), kWidth, kHeight, kWidth * 4, blocks), 0);
    const adjustment_mix_args args{changed.data(), below_.pixels.data(), changed.size(), 0.6, 0, nullptr, 0};
    ASSERT_EQ(tavik_adjustment_mix_rgba(&args), 0);
    EXPECT_EQ(std::vector<uint8_t>(image, image + changed.size()), changed);
    mlt_frame_close(frame);
}

TEST_F(AdjustmentLayer, PlannedLayerMatchesTheSixteenBitMix) {
    mlt_frame frame = layer_frame();
    tavik_gpu_plan* plan = nullptr;
    ASSERT_EQ(tavik_gpu_plan_acquire(frame, kWidth, kHeight, &plan), 0);
    ASSERT_EQ(plan->operation_count, 3);
    EXPECT_EQ(plan->operations[0].kind, 31);
    EXPECT_EQ(plan->operations[1].kind, kGpuOpKindLevels);
    EXPECT_EQ(plan->operations[2].kind, 32);
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = 0;
    int h = 0;
    mlt_get_image materialize = mlt_frame_pop_get_image(frame);
    ASSERT_EQ(materialize(frame, &image, &format, &w, &h, 0), 0);
    const std::vector<uint16_t> expected = expected16(frame);
    EXPECT_EQ(std::memcmp(plan->rgba64, expected.data(), expected.size() * 2), 0);
    mlt_frame_close(frame);
}

TEST_F(AdjustmentLayer, MixWithoutBackdropFails) {
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_frame_push_service(frame, &below_);
    mlt_frame_push_get_image(frame, below_get_image);
    mlt_filter_process(mix_, frame);
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = 0;
    int h = 0;
    mlt_get_image top = mlt_frame_pop_get_image(frame);
    EXPECT_EQ(top(frame, &image, &format, &w, &h, 0), 1);
    mlt_frame_close(frame);
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// The whole layer in a graph: the picture below on track 0, the adjustment
// clip (a transparent colour, as the host makes it) on track 1.
TEST(AdjustmentGraph, LayerAppliesItsEffectsToTheTrackBelow) {
    mlt_repository_for_tests();
    mlt_profile profile = make_profile(16, 8);
    mlt_tractor tractor = mlt_tractor_new();
    mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor), "_profile", profile, 0, nullptr, nullptr);
    mlt_producer below = mlt_factory_producer(profile, "color", "0x405060ff");
    mlt_producer clip = mlt_factory_producer(profile, nullptr, "color:0");
    mlt_filter source = mlt_factory_filter(profile, "tavik.adjustment_source", nullptr);
    mlt_filter levels = mlt_factory_filter(profile, "tavik.levels", nullptr);
    mlt_filter mix = mlt_factory_filter(profile, "tavik.adjustment_mix", nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(levels), "input_white", 128.0);
    for (mlt_filter f : {source, levels, mix}) {
        mlt_service_attach(MLT_PRODUCER_SERVICE(clip), f);
    }
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), below, 0);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), clip, 1);
    mlt_transition adjustment = mlt_factory_transition(profile, "tavik.adjustment", nullptr);
    ASSERT_NE(adjustment, nullptr);
    mlt_field_plant_transition(mlt_tractor_field(tractor), adjustment, 0, 1);
    int error = -1;
    const RgbaImage image = fetch_rgba(mlt_tractor_producer(tractor), 0, &error, 16, 8);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(image.pixels.size(), 16u * 8 * 4);
    // input white 128 doubles every channel below it.
    EXPECT_NEAR(image.pixels[0], 0x80, 1);
    EXPECT_NEAR(image.pixels[1], 0xa0, 1);
    EXPECT_NEAR(image.pixels[2], 0xc0, 1);
    mlt_transition_close(adjustment);
    mlt_tractor_close(tractor);
    for (mlt_filter f : {source, levels, mix}) {
        mlt_filter_close(f);
    }
    mlt_producer_close(clip);
    mlt_producer_close(below);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// The layer's opacity runs on the clip's own clock when the clip starts later
// on its track: a playlist that writes no clip place on the frame must not
// pin every frame to the clip's first.
TEST(AdjustmentGraph, OpacityFollowsTheClipsClockOnItsTrack) {
    mlt_repository_for_tests();
    mlt_profile profile = make_profile(16, 8);
    mlt_tractor tractor = mlt_tractor_new();
    mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor), "_profile", profile, 0, nullptr, nullptr);
    mlt_producer below = mlt_factory_producer(profile, "color", "0x405060ff");
    mlt_producer clip = mlt_factory_producer(profile, nullptr, "color:0");
    mlt_properties_set_int(MLT_PRODUCER_PROPERTIES(clip), "length", 20);
    mlt_properties_set_int(MLT_PRODUCER_PROPERTIES(clip), "out", 19);
    mlt_filter source = mlt_factory_filter(profile, "tavik.adjustment_source", nullptr);
    mlt_filter levels = mlt_factory_filter(profile, "tavik.levels", nullptr);
    mlt_filter mix = mlt_factory_filter(profile, "tavik.adjustment_mix", nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(levels), "input_white", 128.0);
    mlt_properties_set(MLT_FILTER_PROPERTIES(mix), "opacity", "0=0.5;19=1");
    for (mlt_filter f : {source, levels, mix}) {
        mlt_properties_set_int(MLT_FILTER_PROPERTIES(f), "in", 0);
        mlt_properties_set_int(MLT_FILTER_PROPERTIES(f), "out", 19);
        mlt_service_attach(MLT_PRODUCER_SERVICE(clip), f);
    }
    mlt_playlist track = mlt_playlist_init();
    mlt_playlist_blank(track, 9);
    mlt_playlist_append_io(track, clip, 0, 19);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), below, 0);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), mlt_playlist_producer(track), 1);
    mlt_transition adjustment = mlt_factory_transition(profile, "tavik.adjustment", nullptr);
    ASSERT_NE(adjustment, nullptr);
    mlt_field_plant_transition(mlt_tractor_field(tractor), adjustment, 0, 1);
    const struct {
        int position;
        int red;
    } cases[] = {{10, 0x60}, {20, 0x70}, {29, 0x80}};
    for (const auto& c : cases) {
        int error = -1;
        const RgbaImage image = fetch_rgba(mlt_tractor_producer(tractor), c.position, &error, 16, 8);
        ASSERT_EQ(error, 0) << c.position;
        ASSERT_EQ(image.pixels.size(), 16u * 8 * 4);
        EXPECT_NEAR(image.pixels[0], c.red, 2) << "timeline frame " << c.position;
    }
    mlt_transition_close(adjustment);
    mlt_tractor_close(tractor);
    mlt_playlist_close(track);
    for (mlt_filter f : {source, levels, mix}) {
        mlt_filter_close(f);
    }
    mlt_producer_close(clip);
    mlt_producer_close(below);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test
