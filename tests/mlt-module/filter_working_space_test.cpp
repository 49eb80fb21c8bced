#include "mlt-module/support/filtered_frame.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

class WorkingSpaceFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = make_png("testsrc2=size=48x32", "working_space_source").string();
        profile_ = make_profile(48, 32);
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
        filter_ = mlt_factory_filter(profile_, "tavik.working_space", nullptr);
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

TEST_F(WorkingSpaceFilter, DecodesLikeZscaleAndMarksTheFrame) {
    struct Case {
        int transfer;
        int primaries;
        int output_linear;
        const char* chain;
        int trc;
    };
    const Case cases[] = {
        {0, 0, 1, "zscale=tin=709:t=linear:rin=full:r=full", 8},
        {1, 0, 1, "zscale=tin=iec61966-2-1:t=linear:rin=full:r=full", 8},
        {1, 0, 0, "zscale=tin=iec61966-2-1:t=709:rin=full:r=full", 1},
        {2, 3, 1, "zscale=tin=linear:t=linear:pin=2020:p=709:rin=full:r=full", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        set("source_transfer", c.transfer);
        set("source_primaries", c.primaries);
        set("output_linear", c.output_linear);
        const FilteredFrame frame(producer_, 0);
        ASSERT_EQ(frame.status(), 0);
        EXPECT_LE(max_rgb_difference(frame.image(), ffmpeg_rgba(path_, c.chain)), 1);
        EXPECT_EQ(frame.property("color_trc"), c.trc);
        EXPECT_EQ(frame.property("colorspace"), 709);
        EXPECT_EQ(frame.property("color_primaries"), 1);
        EXPECT_EQ(frame.property("full_range"), 1);
    }
}

// Settings the kernels cannot honour fail the frame instead of leaving the
// source unconverted under working-space marks.
TEST_F(WorkingSpaceFilter, InvalidSettingsFailTheFrame) {
    struct Case {
        const char* name;
        int value;
    };
    const Case cases[] = {
        {"source_primaries", 6}, {"source_transfer", 7}, {"output_linear", 2}, {"source_primaries", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.name, c.value);
        const FilteredFrame frame(producer_, 0);
        EXPECT_NE(frame.status(), 0);
        EXPECT_NE(frame.property("color_trc"), 8);
        set(c.name, c.name == std::string("output_linear") ? 1 : 0);
    }
    set("source_transfer", 5);
    set("source_peak_nits", 99);
    EXPECT_NE(FilteredFrame(producer_, 0).status(), 0);
    set("source_peak_nits", 1000);
    set("tone_map", 4);
    EXPECT_EQ(FilteredFrame(producer_, 0).status(), 0);
}

} // namespace
} // namespace tavik::module::test
