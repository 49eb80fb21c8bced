#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kRate = 48000;
constexpr int kSamplesPerFrame = kRate / 25;

class DeNoiseFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = (scratch_dir() / "de_noise_tone.wav").string();
        ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=700:sample_rate=48000:"
                              "duration=1,volume=0.3[s];anoisesrc=r=48000:a=0.05:d=1:seed=3[n];[s][n]amix=normalize=0'"
                              " -ac 2 -c:a pcm_f32le '" + path_ + "'")
                      .status,
                  0);
        profile_ = make_profile(64, 48);
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
        filter_ = mlt_factory_filter(profile_, "tavik.de_noise", nullptr);
        ASSERT_NE(filter_, nullptr);
        mlt_producer_attach(producer_, filter_);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_producer_close(producer_);
        mlt_profile_close(profile_);
    }

    // The left channel of frame `position`, and the status of the fetch.
    std::vector<float> left(int position, int* status) {
        mlt_producer_seek(producer_, position);
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer_), &frame, 0);
        mlt_audio_format format = mlt_audio_f32le;
        int frequency = kRate;
        int channels = 2;
        int samples = kSamplesPerFrame;
        void* buffer = nullptr;
        *status = mlt_frame_get_audio(frame, &buffer, &format, &frequency, &channels, &samples);
        std::vector<float> out;
        if (*status == 0 && buffer != nullptr) {
            for (int i = 0; i < samples; ++i) out.push_back(static_cast<const float*>(buffer)[i * channels]);
        }
        mlt_frame_close(frame);
        return out;
    }

    std::string path_;
    mlt_profile profile_ = nullptr;
    mlt_producer producer_ = nullptr;
    mlt_filter filter_ = nullptr;
};

TEST_F(DeNoiseFilter, ContinuousFramesSettleAndASeekRestarts) {
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), "strength", 0.0);
    int status = -1;
    std::vector<std::vector<float>> dry;
    for (int position = 0; position < 12; ++position) {
        dry.push_back(left(position, &status));
        ASSERT_EQ(status, 0);
    }
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), "strength", 1.0);
    double changed = 0;
    for (int position = 0; position < 12; ++position) {
        const std::vector<float> wet = left(position, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(wet.size(), dry[position].size());
        if (position == 0) {
            // A fresh state passes its first 255 samples dry.
            EXPECT_TRUE(std::equal(wet.begin(), wet.begin() + 255, dry[0].begin()));
        }
        if (position >= 8) {
            for (size_t i = 0; i < wet.size(); ++i) changed += std::abs(wet[i] - dry[position][i]);
        }
    }
    EXPECT_GT(changed / (4.0 * kSamplesPerFrame), 0.01);
    // Jumping back restarts the estimate: dry again at first.
    const std::vector<float> again = left(3, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 255, dry[3].begin()));
}

} // namespace
} // namespace tavik::module::test
