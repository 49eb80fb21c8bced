#include "mlt-module/support/filtered_frame.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

class DisplayTransformFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = make_png("testsrc2=size=48x32", "display_transform_source").string();
        profile_ = make_profile(48, 32);
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
        filter_ = mlt_factory_filter(profile_, "tavik.display_transform", nullptr);
        ASSERT_NE(filter_, nullptr);
        mlt_producer_attach(producer_, filter_);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_producer_close(producer_);
        mlt_profile_close(profile_);
    }
    void set(const char* name, int value) { mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter_), name, value); }

    std::string path_;
    mlt_profile profile_ = nullptr;
    mlt_producer producer_ = nullptr;
    mlt_filter filter_ = nullptr;
};

TEST_F(DisplayTransformFilter, EncodesLikeZscaleAndMarksTheFrame) {
    struct Case {
        int target;
        int input_linear;
        const char* chain;
        int trc;
        int primaries;
        int full_range;
    };
    const Case cases[] = {
        {1, 0, "zscale=tin=709:t=iec61966-2-1:rin=full:r=full", 13, 1, 1},
        {0, 1, "zscale=tin=linear:t=709:rin=full:r=full", 1, 1, 0},
        {2, 0, "zscale=tin=709:t=iec61966-2-1:pin=709:p=smpte432:rin=full:r=full", 13, 12, 1},
        // Scene-linear from an 8-bit request: worked in 16 bits, handed back as rgba.
        {3, 0, "zscale=tin=709:t=linear:rin=full:r=full", 8, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        set("target", c.target);
        set("input_linear", c.input_linear);
        const FilteredFrame frame(producer_, 0);
        ASSERT_EQ(frame.status(), 0);
        EXPECT_LE(max_rgb_difference(frame.image(), ffmpeg_rgba(path_, c.chain)), 1);
        EXPECT_EQ(frame.property("color_trc"), c.trc);
        EXPECT_EQ(frame.property("color_primaries"), c.primaries);
        EXPECT_EQ(frame.property("full_range"), c.full_range);
    }
}

TEST_F(DisplayTransformFilter, UnknownTargetFailsTheFrame) {
    for (int target : {6, -1}) {
        set("target", target);
        const FilteredFrame frame(producer_, 0);
        EXPECT_NE(frame.status(), 0) << target;
        EXPECT_NE(frame.property("color_trc"), 13);
    }
}

} // namespace
} // namespace tavik::module::test
