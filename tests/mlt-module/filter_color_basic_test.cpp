#include "mlt-module/support/filtered_frame.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

class ColorBasicFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = make_png("testsrc2=size=48x32", "color_basic_source").string();
        profile_ = make_profile(48, 32);
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
        filter_ = mlt_factory_filter(profile_, "tavik.color_basic", nullptr);
        ASSERT_NE(filter_, nullptr);
        mlt_producer_attach(producer_, filter_);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_producer_close(producer_);
        mlt_profile_close(profile_);
    }
    void set(const char* name, const char* value) { mlt_properties_set(MLT_FILTER_PROPERTIES(filter_), name, value); }

    std::string path_;
    mlt_profile profile_ = nullptr;
    mlt_producer producer_ = nullptr;
    mlt_filter filter_ = nullptr;
};

TEST_F(ColorBasicFilter, DefaultsPassTheSourceThrough) {
    const FilteredFrame frame(producer_, 0);
    ASSERT_EQ(frame.status(), 0);
    EXPECT_EQ(max_rgb_difference(frame.image(), ffmpeg_rgba(path_, "null")), 0);
}

TEST_F(ColorBasicFilter, SaturationZeroIsGrey) {
    set("saturation", "0");
    const FilteredFrame frame(producer_, 0);
    ASSERT_EQ(frame.status(), 0);
    const auto& p = frame.image().pixels;
    ASSERT_FALSE(p.empty());
    for (size_t i = 0; i < p.size(); i += 4) {
        ASSERT_EQ(p[i], p[i + 1]) << i;
        ASSERT_EQ(p[i + 1], p[i + 2]) << i;
    }
}

TEST_F(ColorBasicFilter, InvalidSettingsFailTheFrame) {
    set("contrast", "-0.1");
    EXPECT_EQ(FilteredFrame(producer_, 0).status(), 1);
    set("contrast", "1");
    set("exposure", "4.5");
    EXPECT_EQ(FilteredFrame(producer_, 0).status(), 1);
}

} // namespace
} // namespace tavik::module::test
