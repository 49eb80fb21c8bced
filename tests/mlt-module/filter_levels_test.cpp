#include "filter_frame.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

namespace tavik::module::test {
namespace {

// A frame whose image comes from a callback that records what it was asked.
struct RecordingUpstream {
    int width = 4;
    int height = 2;
    int format = mlt_image_rgba;
    int asked_format = -1;
    int asked_writable = -1;
    int error = 0;
    uint8_t pixels[4 * 2 * 4] = {};
};

int upstream_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                       int writable) {
    auto* upstream = static_cast<RecordingUpstream*>(mlt_frame_pop_service(frame));
    upstream->asked_format = *format;
    upstream->asked_writable = writable;
    if (upstream->error != 0) {
        return upstream->error;
    }
    *image = upstream->pixels;
    *format = static_cast<mlt_image_format>(upstream->format);
    *width = upstream->width;
    *height = upstream->height;
    return 0;
}

mlt_frame frame_over(RecordingUpstream& upstream) {
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_frame_push_service(frame, &upstream);
    mlt_frame_push_get_image(frame, upstream_get_image);
    return frame;
}

class LevelsFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        filter_ = mlt_factory_filter(profile_, "tavik.levels", nullptr);
        ASSERT_NE(filter_, nullptr);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_profile_close(profile_);
    }
    int run(RecordingUpstream& upstream, int format, int writable, uint8_t** image = nullptr) {
        // The filter's own get-image, called as MLT would: MLT's frame hides
        // a failure behind its fall-back picture.
        mlt_frame frame = mlt_filter_process(filter_, frame_over(upstream));
        mlt_get_image get_image = mlt_frame_pop_get_image(frame);
        mlt_image_format asked = static_cast<mlt_image_format>(format);
        int width = 0;
        int height = 0;
        uint8_t* pixels = nullptr;
        const int status = get_image(frame, &pixels, &asked, &width, &height, writable);
        last_format_ = asked;
        if (image != nullptr) {
            *image = pixels;
        }
        mlt_frame_close(frame);
        return status;
    }
    void set(const char* name, double value) {
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), name, value);
    }

    mlt_profile profile_ = nullptr;
    mlt_filter filter_ = nullptr;
    int last_format_ = -1;
};

TEST_F(LevelsFilter, IdentityPassesTheRequestThroughUntouched) {
    RecordingUpstream upstream;
    upstream.format = mlt_image_yuv422;
    upstream.pixels[0] = 77;
    EXPECT_EQ(run(upstream, mlt_image_yuv422, 0), 0);
    EXPECT_EQ(upstream.asked_format, mlt_image_yuv422);
    EXPECT_EQ(upstream.asked_writable, 0);
    EXPECT_EQ(upstream.pixels[0], 77);
}

TEST_F(LevelsFilter, FormatRequestsSelectTheWorkingFormat) {
    set("input_white", 200);
    for (int request : {int{mlt_image_rgb}, int{mlt_image_yuv422}, int{mlt_image_rgba}, int{mlt_image_yuv422p16}}) {
        RecordingUpstream upstream;
        EXPECT_EQ(run(upstream, request, 0), 0) << request;
        EXPECT_EQ(upstream.asked_format, mlt_image_rgba) << request;
        EXPECT_EQ(upstream.asked_writable, 1);
        EXPECT_EQ(last_format_, mlt_image_rgba);
    }
}

TEST_F(LevelsFilter, RefusesBadImagesAndLeavesThemAlone) {
    set("input_white", 200);
    struct Case {
        int width;
        int height;
        int format;
        int error;
        int expected;
    };
    const Case cases[] = {
        {536870912, 1, mlt_image_rgba, 0, 1},     // beyond the rgba width limit
        {0, 2, mlt_image_rgba, 0, 1},
        {4, -1, mlt_image_rgba, 0, 1},
        {4, 2, mlt_image_yuv422, 0, 1},           // a layout other than the one asked for
    };
    for (const Case& c : cases) {
        RecordingUpstream upstream;
        upstream.width = c.width;
        upstream.height = c.height;
        upstream.format = c.format;
        upstream.error = c.error;
        upstream.pixels[0] = 100;
        EXPECT_EQ(run(upstream, mlt_image_rgba, 0), c.expected) << c.width << "x" << c.height;
        EXPECT_EQ(upstream.pixels[0], 100);
    }
}

TEST_F(LevelsFilter, InvalidParametersFailAfterTheFetch) {
    set("gamma", 0.05);
    RecordingUpstream upstream;
    upstream.pixels[0] = 100;
    EXPECT_EQ(run(upstream, mlt_image_rgba, 0), 1);
    EXPECT_EQ(upstream.asked_writable, 1);
    EXPECT_EQ(upstream.pixels[0], 100);
}

TEST_F(LevelsFilter, PerChannelPropertyOverridesOnlyItsChannel) {
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), "blue_gamma", 2.0);
    RecordingUpstream upstream;
    for (uint8_t& v : upstream.pixels) {
        v = 64;
    }
    ASSERT_EQ(run(upstream, mlt_image_rgba, 0), 0);
    EXPECT_EQ(upstream.pixels[0], 64);
    EXPECT_EQ(upstream.pixels[1], 64);
    EXPECT_EQ(upstream.pixels[2], 127); // 255 * sqrt(64 / 255), truncated
    EXPECT_EQ(upstream.pixels[3], 64);
}

// The same picture through tavik.levels and through a peer in MLT.
RgbaImage levelled(mlt_profile profile, const std::string& path, const char* service,
                   const std::vector<std::pair<std::string, std::string>>& properties) {
    mlt_producer producer = mlt_factory_producer(profile, "avformat", path.c_str());
    EXPECT_NE(producer, nullptr);
    if (producer == nullptr) {
        return {};
    }
    mlt_filter filter = mlt_factory_filter(profile, service, nullptr);
    EXPECT_NE(filter, nullptr) << service;
    if (filter == nullptr) {
        mlt_producer_close(producer);
        return {};
    }
    for (const auto& [name, value] : properties) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name.c_str(), value.c_str());
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    RgbaImage image = fetch_rgba(producer, 0);
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    return image;
}

TEST_F(LevelsFilter, MatchesLutrgbGivenTheSameCurve) {
    const auto path = make_png("testsrc2=size=64x48", "levels_source").string();
    struct Case {
        double ib, iw, gamma, ob, ow;
    };
    const Case cases[] = {{16, 235, 1, 0, 255}, {30, 200, 2.2, 10, 240}, {255, 0, 0.5, 0, 255}, {0, 255, 1, 40, 90}};
    for (const Case& c : cases) {
        char expression[256];
        std::snprintf(expression, sizeof expression,
                      "clip(%.17g+pow(clip((val-(%.17g))/(%.17g),0,1),1/%.17g)*(%.17g),0,255)", c.ob, c.ib,
                      c.iw - c.ib, c.gamma, c.ow - c.ob);
        const RgbaImage ours = levelled(profile_, path, "tavik.levels",
                                        {{"input_black", std::to_string(c.ib)},
                                         {"input_white", std::to_string(c.iw)},
                                         {"gamma", std::to_string(c.gamma)},
                                         {"output_black", std::to_string(c.ob)},
                                         {"output_white", std::to_string(c.ow)}});
        const RgbaImage peer =
            levelled(profile_, path, "avfilter.lutrgb", {{"av.r", expression}, {"av.g", expression}, {"av.b", expression}});
        ASSERT_EQ(ours.width, 64);
        EXPECT_LE(max_rgb_difference(ours, peer), 1) << expression;
    }
}

TEST_F(LevelsFilter, MatchesFrei0rLevelsOnTheRedChannel) {
    const auto path = make_png("testsrc2=size=64x48", "levels_source").string();
    // frei0r takes normalised levels and its gamma parameter is gamma / 4;
    // above the input white it does not clamp to the output white, so the
    // input range here ends at full scale.
    const RgbaImage ours = levelled(profile_, path, "tavik.levels",
                                    {{"red_input_black", "25.5"},
                                     {"red_input_white", "255"},
                                     {"red_gamma", "2"},
                                     {"red_output_black", "12.75"},
                                     {"red_output_white", "229.5"}});
    const RgbaImage peer =
        levelled(profile_, path, "frei0r.levels",
                 {{"0", "0"}, {"1", "0.1"}, {"2", "1"}, {"3", "0.5"}, {"4", "0.05"}, {"5", "0.9"}, {"6", "0"}});
    ASSERT_EQ(ours.width, 64);
    EXPECT_GE(psnr_rgb(ours, peer), 40.0);
}

TEST(ImageTrace, CloseWritesCompleteOrIncompleteLine) {
    mlt_repository_for_tests();
    mlt_filter service = mlt_filter_new();
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(service), "_tavik.image_trace", 1);
    {
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_frame_set_position(frame, 12);
        tavik_image_trace* trace = tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(service), "levels_test");
        ASSERT_NE(trace, nullptr);
        tavik_image_trace_upstream(trace);
        EXPECT_EQ(tavik_image_trace_finish(trace, 0), 0);
        testing::internal::CaptureStderr();
        mlt_frame_close(frame);
        const std::string line = testing::internal::GetCapturedStderr();
        double upstream = 0, self = 0, total = 0;
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "[tavik_image_trace] service=levels_test frame=12 upstream_ms=%lf self_ms=%lf "
                              "total_ms=%lf complete=1",
                              &upstream, &self, &total),
                  3)
            << line;
        EXPECT_NEAR(upstream + self, total, 1e-5);
    }
    {
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_frame_set_position(frame, 3);
        tavik_image_trace* trace = tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(service), "levels_test");
        tavik_image_trace_upstream(trace);
        EXPECT_EQ(tavik_image_trace_finish(trace, 5), 5);
        testing::internal::CaptureStderr();
        mlt_frame_close(frame);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[tavik_image_trace] service=levels_test frame=3 complete=0\n");
    }
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(service), "_tavik.image_trace", 0);
    mlt_frame frame = mlt_frame_init(nullptr);
    EXPECT_EQ(tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(service), "off"), nullptr);
    mlt_frame_close(frame);
    mlt_filter_close(service);
}

} // namespace
} // namespace tavik::module::test

#include "gpu_effect.hpp"
#include "levels_pixels.hpp"

namespace tavik::module::test {
namespace {

TEST_F(LevelsFilter, OperationRecordsTheBlocksAndAppliesOnSixteenBits) {
    EXPECT_EQ(tavik_gpu_effect_levels.kind, 4);
    EXPECT_STREQ(tavik_gpu_effect_levels.service_names[0], "tavik.levels");
    EXPECT_STREQ(tavik_gpu_effect_levels.service_names[1], "");
    EXPECT_EQ(tavik_gpu_effect_levels.mark_output, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    ASSERT_EQ(tavik_gpu_effect_levels.operation(filter_, frame, &op, &active), 0);
    EXPECT_EQ(active, 0); // defaults are the identity

    set("input_white", 180);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), "green_gamma", 0.5);
    op = {};
    ASSERT_EQ(tavik_gpu_effect_levels.operation(filter_, frame, &op, &active), 0);
    EXPECT_EQ(op.kind, 4);
    EXPECT_EQ(active, 1);
    tavik_levels_parameters blocks[3];
    std::memcpy(blocks, op.parameters, sizeof blocks);
    EXPECT_EQ(blocks[0].input_white, 180);
    EXPECT_EQ(blocks[1].gamma, 0.5);
    EXPECT_EQ(blocks[2].gamma, 1.0);

    std::vector<uint16_t> pixels(16 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint16_t>(i * 1021);
    }
    auto expected = pixels;
    ASSERT_EQ(tavik_levels_rgba64_channels(expected.data(), 16, 1, 16 * 8, blocks), 0);
    ASSERT_EQ(tavik_gpu_effect_levels.apply_cpu(pixels.data(), 16, 1, &op), 0);
    EXPECT_EQ(pixels, expected);

    set("gamma", 20.0);
    EXPECT_EQ(tavik_gpu_effect_levels.operation(filter_, frame, &op, &active), 1);
    mlt_frame_close(frame);
}

} // namespace
} // namespace tavik::module::test
