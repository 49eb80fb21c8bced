#include "mlt-module/support/mlt_env.hpp"
#include "posterize_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

TEST(PosterizeTimeMapping, WorkedSlots) {
    struct Case {
        double source;
        double target;
        std::vector<int> shown; // positions 0, 1, 2 ...
    };
    const Case cases[] = {{30, 15, {0, 0, 2, 2, 4, 4}}, {24, 10, {0, 0, 0, 2, 2, 4}}, {30, 30, {0, 1, 2, 3}},
                          {25, 60, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        const tavik_posterize_time_parameters p{c.target, 0, 100};
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(tavik_posterize_time_map_position(static_cast<mlt_position>(i), 0, &p, c.source), c.shown[i])
                << c.source << "->" << c.target << " at " << i;
        }
    }
}

TEST(PosterizeTimeMapping, OnlyTheWindowIsStepped) {
    const tavik_posterize_time_parameters p{10, 4, 6}; // window 14...19 with in 10
    const int expected[] = {13, 14, 14, 14, 16, 16, 18, 20, 9};
    const int positions[] = {13, 14, 15, 16, 17, 18, 19, 20, 9};
    for (size_t i = 0; i < std::size(positions); ++i) {
        EXPECT_EQ(tavik_posterize_time_map_position(positions[i], 10, &p, 24), expected[i]) << positions[i];
    }
}

TEST(PosterizeTimeMapping, InvalidParameters) {
    const tavik_posterize_time_parameters cases[] = {{0.5, 0, 10}, {241, 0, 10}, {15, -1, 10}, {15, 0, 0}};
    for (const auto& p : cases) {
        EXPECT_FALSE(tavik_posterize_time_parameters_valid(&p, 30));
        EXPECT_EQ(tavik_posterize_time_map_position(3, 0, &p, 30), 3);
    }
    const tavik_posterize_time_parameters top{240, 0, 10};
    EXPECT_TRUE(tavik_posterize_time_parameters_valid(&top, 300));
    EXPECT_FALSE(tavik_posterize_time_parameters_valid(&top, 0));
}

class PosterizeTimeLink : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(32, 24);
        profile_->frame_rate_num = 30;
        profile_->frame_rate_den = 1;
        video_ = (scratch_dir() / "counting.mkv").string();
        ASSERT_EQ(run_command("ffmpeg -v error -y -f lavfi -i nullsrc=size=32x24:rate=30,geq=lum=N*20+10:cb=128:cr=128 -frames:v 12 -c:v ffv1 '" +
                              video_ + "'")
                      .status,
                  0);
    }
    void TearDown() override { mlt_profile_close(profile_); }

    mlt_producer source() const { return mlt_factory_producer(profile_, "avformat", video_.c_str()); }

    mlt_profile profile_ = nullptr;
    std::string video_;
};

TEST_F(PosterizeTimeLink, EachSlotShowsItsFirstSourcePicture) {
    mlt_producer plain = source();
    ASSERT_NE(plain, nullptr);
    std::vector<RgbaImage> originals;
    for (int i = 0; i < 8; ++i) {
        originals.push_back(fetch_rgba(plain, i));
        ASSERT_EQ(originals.back().width, 32);
    }
    ASSERT_NE(originals[0].pixels, originals[1].pixels);
    mlt_producer_close(plain);

    mlt_chain chain = mlt_chain_init(profile_);
    mlt_chain_set_source(chain, source());
    mlt_link link = static_cast<mlt_link>(mlt_factory_link("tavik.posterize_time", nullptr));
    ASSERT_NE(link, nullptr);
    mlt_properties_set_double(MLT_LINK_PROPERTIES(link), "frame_rate", 10);
    mlt_properties_set_position(MLT_LINK_PROPERTIES(link), "start", 1);
    mlt_properties_set_position(MLT_LINK_PROPERTIES(link), "duration", 6);
    // The first frame a fresh avformat source hands the chain keeps its
    // native layout; start from frame 1 so the comparison sees rgba.
    ASSERT_EQ(mlt_chain_attach(chain, link), 0);
    // Window 1...6 at 10 of 30 fps: slots start at 1, 4; 7 lies after it.
    const int shown[] = {0, 1, 1, 1, 4, 4, 4, 7};
    for (int i = 1; i < 8; ++i) {
        int error = 0;
        const RgbaImage image = fetch_rgba(MLT_CHAIN_PRODUCER(chain), i, &error);
        EXPECT_EQ(error, 0) << i;
        EXPECT_EQ(image.pixels, originals[static_cast<size_t>(shown[i])].pixels) << i;
    }
    mlt_link_close(link);
    mlt_chain_close(chain);
}

TEST_F(PosterizeTimeLink, InvalidParametersFailEveryFrame) {
    mlt_chain chain = mlt_chain_init(profile_);
    mlt_chain_set_source(chain, source());
    mlt_link link = static_cast<mlt_link>(mlt_factory_link("tavik.posterize_time", nullptr));
    mlt_properties_set_double(MLT_LINK_PROPERTIES(link), "frame_rate", 241);
    ASSERT_EQ(mlt_chain_attach(chain, link), 0);
    mlt_frame frame = nullptr;
    mlt_producer_seek(MLT_LINK_PRODUCER(link), 0);
    EXPECT_EQ(link->get_frame(link, &frame, 0), 1);
    EXPECT_EQ(frame, nullptr);
    mlt_link_close(link);
    mlt_chain_close(chain);
}

} // namespace
} // namespace tavik::module::test
