#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

double keyed_iou(const RgbaImage& a, const RgbaImage& b, int* keyed) {
    int both = 0;
    int either = 0;
    for (size_t i = 3; i < a.pixels.size() && i < b.pixels.size(); i += 4) {
        const bool ka = a.pixels[i] < 128;
        const bool kb = b.pixels[i] < 128;
        both += ka && kb;
        either += ka || kb;
    }
    *keyed = both;
    return either == 0 ? 1.0 : double(both) / either;
}

class UltraKeyFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(160, 120);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

// A subject on a green screen of the key colour. chromakey measures chroma
// in YUV and averages 3 x 3 neighbourhoods, so the two agree on the matte
// but not on every edge pixel.
TEST_F(UltraKeyFilter, MatteMatchesChromakey) {
    for (const char* subject : {"smptebars", "testsrc2"}) {
        const auto path = make_png(std::string("color=c=0x20b040:s=160x120[bg];") + subject +
                                       "=s=80x60[fg];[bg][fg]overlay=40:30[out0]",
                                   std::string("ultra_key_") + subject)
                              .string();
        const RgbaImage ours = filtered_image(
            profile_, path,
            {{"tavik.ultra_key",
              {{"key_r", "32"}, {"key_g", "176"}, {"key_b", "64"}, {"highlight", "0"}, {"shadow", "0"}, {"pedestal", "0"}}}});
        const RgbaImage peer = filtered_image(
            profile_, path, {{"avfilter.chromakey", {{"av.color", "0x20B040"}, {"av.similarity", "0.13"}}}});
        ASSERT_EQ(ours.width, 160);
        ASSERT_EQ(peer.width, 160);
        int keyed = 0;
        EXPECT_GE(keyed_iou(ours, peer, &keyed), 0.95) << subject;
        EXPECT_GT(keyed, 14000) << subject;
    }
}

TEST_F(UltraKeyFilter, BadSettingsFailBeforeTheFetchAndOutputIsFullRange) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.ultra_key", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    Upstream green;
    green.pixels = {0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                    0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const FilterRun run = run_filter_image(filter, green, mlt_image_rgba);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.full_range);
    EXPECT_EQ(green.pixels[3], 0);
    EXPECT_EQ(green.pixels[11], 255);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindUltraKey);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    uint16_t planned[4] = {0, 65535, 0, 65535};
    EXPECT_EQ(effect->apply_cpu(planned, 1, 1, &op), 0);
    EXPECT_EQ(planned[3], 0);
    ASSERT_NE(effect->mark_output, nullptr);
    effect->mark_output(frame, &op, 1, 1);
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range"), 1);

    for (const auto& [name, value] : {std::pair{"key_g", "256"}, std::pair{"key_r", "-1"}, std::pair{"desaturate", "60"},
                                      std::pair{"output", "3"}}) {
        const std::string previous = mlt_properties_get(properties, name);
        mlt_properties_set(properties, name, value);
        Upstream refused;
        EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1) << name;
        EXPECT_EQ(refused.asked_format, -1) << name;
        EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1) << name;
        mlt_properties_set(properties, name, previous.c_str());
    }
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
