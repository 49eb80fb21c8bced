#include "mlt-module/support/filtered_frame.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

class OrientationFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = make_png("testsrc2=size=48x32", "orientation_source").string();
        profile_ = make_profile(48, 32);
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
        filter_ = mlt_factory_filter(profile_, "tavik.orientation", nullptr);
        ASSERT_NE(filter_, nullptr);
        mlt_producer_attach(producer_, filter_);
        set("source_width", 48);
        set("source_height", 32);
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

TEST_F(OrientationFilter, TurnsLikeTransposeAndPublishesGeometry) {
    struct Case {
        int rotation;
        int flip;
        const char* chain;
        int width;
        int height;
    };
    const Case cases[] = {
        {90, 0, "transpose=clock", 32, 48},
        {90, 1, "transpose=clock,hflip", 32, 48},
        {180, 0, "hflip,vflip", 48, 32},
        {270, 1, "transpose=cclock,hflip", 32, 48},
        {0, 1, "hflip", 48, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        set("rotation", c.rotation);
        set("flip_horizontal", c.flip);
        const FilteredFrame frame(producer_, 0);
        ASSERT_EQ(frame.status(), 0);
        EXPECT_EQ(frame.image().width, c.width);
        EXPECT_EQ(frame.image().height, c.height);
        EXPECT_EQ(max_rgb_difference(frame.image(), ffmpeg_rgba(path_, c.chain)), 0);
        EXPECT_EQ(frame.property("width"), c.width);
        EXPECT_EQ(frame.property("meta.media.height"), c.height);
    }
}

TEST_F(OrientationFilter, RefusesBadRotationAndMismatchedSource) {
    set("rotation", 45);
    EXPECT_EQ(FilteredFrame(producer_, 0).status(), 1);
    set("rotation", 90);
    set("source_width", 50);
    EXPECT_EQ(FilteredFrame(producer_, 0).status(), 1);
}

} // namespace
} // namespace tavik::module::test
