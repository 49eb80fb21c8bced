#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"
#include "tint_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tavik::module::test {
namespace {

class TintFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        filter_ = mlt_factory_filter(profile_, "tavik.tint", nullptr);
        ASSERT_NE(filter_, nullptr);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_profile_close(profile_);
    }
    void set(const char* name, const char* value) { mlt_properties_set(MLT_FILTER_PROPERTIES(filter_), name, value); }

    mlt_profile profile_ = nullptr;
    mlt_filter filter_ = nullptr;
};

std::string exact_number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

TEST_F(TintFilter, MatchesChannelMixerThenGradient) {
    const auto path = make_png("testsrc2=size=64x48", "tint_source").string();
    const int black[3] = {20, 40, 60};
    const int white[3] = {200, 180, 250};
    // The peer forms the luma grey with colorchannelmixer; lutrgb then maps
    // that luma onto each channel's gradient exactly as the kernel does.
    std::vector<std::pair<std::string, std::string>> mixer;
    std::vector<std::pair<std::string, std::string>> gradient;
    const char* names[3] = {"r", "g", "b"};
    const double weights[3] = {19595 / 65536.0, 38470 / 65536.0, 7471 / 65536.0};
    for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < 3; ++s) {
            mixer.emplace_back(std::string("av.") + names[c] + names[s], exact_number(weights[s]));
        }
        const double slope = std::round((white[c] - black[c]) / 255.0 * 1e6) / 1e6;
        gradient.emplace_back(std::string("av.") + names[c],
                              "trunc(" + exact_number(slope) + "*val+" + std::to_string(black[c]) + ")");
    }
    const RgbaImage ours = filtered_image(profile_, path,
                                          {{"tavik.tint",
                                            {{"black_r", "20"},
                                             {"black_g", "40"},
                                             {"black_b", "60"},
                                             {"white_r", "200"},
                                             {"white_g", "180"},
                                             {"white_b", "250"}}}});
    const RgbaImage peer =
        filtered_image(profile_, path, {{"avfilter.colorchannelmixer", mixer}, {"avfilter.lutrgb", gradient}});
    ASSERT_EQ(ours.width, 64);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(TintFilter, AmountZeroPassesTheRequestThrough) {
    set("amount", "0");
    set("black_r", "99");
    Upstream upstream;
    upstream.format = mlt_image_yuv422;
    upstream.pixels[0] = 77;
    EXPECT_EQ(run_filter_image(filter_, upstream, mlt_image_yuv422).status, 0);
    EXPECT_EQ(upstream.asked_format, mlt_image_yuv422);
    EXPECT_EQ(upstream.pixels[0], 77);
}

TEST_F(TintFilter, BadSettingsFailBeforeTheFetch) {
    const std::pair<const char*, const char*> cases[] = {
        {"black_r", "256"}, {"white_b", "-1"}, {"amount", "1.01"}, {"amount", "nan"}};
    for (const auto& [name, value] : cases) {
        TearDown();
        SetUp();
        set(name, value);
        Upstream upstream;
        EXPECT_EQ(run_filter_image(filter_, upstream, mlt_image_rgba).status, 1) << name << "=" << value;
        EXPECT_EQ(upstream.asked_format, -1) << name;
    }
}

TEST_F(TintFilter, OperationIsActiveUnlessIdentity) {
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindTint);
    ASSERT_NE(effect, nullptr);
    struct Case {
        const char* amount;
        int status;
        int active;
    };
    for (const Case& c : {Case{"0", 0, 0}, Case{"0.5", 0, 1}, Case{"2", 1, 0}}) {
        set("amount", c.amount);
        mlt_frame frame = mlt_frame_init(nullptr);
        tavik_gpu_op op{};
        int active = 0;
        EXPECT_EQ(effect->operation(filter_, frame, &op, &active), c.status) << c.amount;
        EXPECT_EQ(active, c.active) << c.amount;
        if (c.status == 0) {
            EXPECT_TRUE(tavik_gpu_op_valid(&op));
        }
        mlt_frame_close(frame);
    }
}

} // namespace
} // namespace tavik::module::test
