#include "mlt-module/support/ffmpeg_rgba64.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

// A limited-range packed 4:2:2 clip, fetched through MLT with and without
// the filter.
class BackgroundNormalizeFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = (scratch_dir() / "background.nut").string();
        ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "
                              "-pix_fmt yuyv422 -color_range tv -c:v rawvideo '" + path_ + "'")
                      .status,
                  0);
        profile_ = make_profile(64, 48);
        profile_->colorspace = 709;
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
    }
    void TearDown() override {
        mlt_producer_close(producer_);
        mlt_profile_close(profile_);
    }

    struct Fetched {
        int status = -1;
        int format = -1;
        std::vector<uint8_t> bytes;
        int full_range = -1;
        int colorspace = -1;
    };

    Fetched fetch(mlt_image_format format, const char* consumer_range) {
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer_), &frame, 0);
        if (consumer_range != nullptr) {
            mlt_properties_set(MLT_FRAME_PROPERTIES(frame), "consumer.color_range", consumer_range);
        }
        int width = 64;
        int height = 48;
        uint8_t* image = nullptr;
        Fetched out;
        out.status = mlt_frame_get_image(frame, &image, &format, &width, &height, 0);
        out.format = format;
        if (out.status == 0 && format == mlt_image_yuv422) {
            out.bytes.assign(image, image + width * height * 2);
        }
        out.full_range = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range");
        out.colorspace = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "colorspace");
        mlt_frame_close(frame);
        return out;
    }

    std::string path_;
    mlt_profile profile_ = nullptr;
    mlt_producer producer_ = nullptr;
};

TEST_F(BackgroundNormalizeFilter, ExpandsToTheFullRangeTheConsumerAsksFor) {
    const Fetched source = fetch(mlt_image_yuv422, nullptr);
    const Fetched other = fetch(mlt_image_rgb, "full");
    ASSERT_EQ(source.status, 0);
    ASSERT_EQ(source.full_range, 0);
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.background_normalize", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_producer_attach(producer_, filter);

    const Fetched full = fetch(mlt_image_yuv422, "full");
    ASSERT_EQ(full.status, 0);
    EXPECT_EQ(full.full_range, 1);
    EXPECT_EQ(full.colorspace, 709);
    const std::vector<uint8_t> peer = ffmpeg_yuyv422(source.bytes, 64, 48, "scale=in_range=tv:out_range=pc");
    ASSERT_EQ(peer.size(), full.bytes.size());
    int worst = 0;
    for (size_t i = 0; i < peer.size(); ++i) worst = std::max(worst, std::abs(peer[i] - full.bytes[i]));
    EXPECT_LE(worst, 1);

    // A consumer that wants limited range gets the limited source as it was.
    const Fetched limited = fetch(mlt_image_yuv422, "mpeg");
    EXPECT_EQ(limited.bytes, source.bytes);
    EXPECT_EQ(limited.full_range, 0);
    // Other requests pass by untouched.
    const Fetched passed = fetch(mlt_image_rgb, "full");
    EXPECT_EQ(passed.status, other.status);
    EXPECT_EQ(passed.format, other.format);
    EXPECT_EQ(passed.full_range, other.full_range);
    mlt_producer_detach(producer_, filter);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
