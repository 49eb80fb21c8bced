#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::module::test {
namespace {

// A frame whose audio is `channels` channels of constant values, channel c
// carrying values[c].
struct ConstantAudio {
    int channels = 2;
    std::vector<float> values;
    std::vector<float> storage;
};

int constant_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                   int* samples) {
    auto* source = static_cast<ConstantAudio*>(mlt_frame_pop_audio(frame));
    source->storage.resize(static_cast<size_t>(*samples) * source->channels);
    for (size_t i = 0; i < source->storage.size(); ++i) {
        source->storage[i] = source->values[i % source->channels];
    }
    *buffer = source->storage.data();
    *format = mlt_audio_f32le;
    *frequency = 48000;
    *channels = source->channels;
    return 0;
}

mlt_frame frame_with(ConstantAudio& audio, int position) {
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_frame_set_position(frame, position);
    mlt_frame_push_audio(frame, &audio);
    mlt_frame_push_audio(frame, reinterpret_cast<void*>(constant_audio));
    return frame;
}

class AudioCrossfade : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        transition_ = mlt_factory_transition(profile_, "tavik.audio_crossfade", nullptr);
        ASSERT_NE(transition_, nullptr);
        mlt_transition_set_in_and_out(transition_, 0, 99);
    }
    void TearDown() override {
        mlt_transition_close(transition_);
        mlt_profile_close(profile_);
    }
    // Mixes one frame; returns the output samples and their channel count.
    std::vector<float> mix(ConstantAudio& a_audio, ConstantAudio& b_audio, int position, int* channels_out) {
        mlt_frame a = frame_with(a_audio, position);
        mlt_frame b = frame_with(b_audio, position);
        mlt_transition_process(transition_, a, b);
        mlt_audio_format format = mlt_audio_f32le;
        int frequency = 48000;
        int channels = 2;
        int samples = 1920;
        void* buffer = nullptr;
        EXPECT_EQ(mlt_frame_get_audio(a, &buffer, &format, &frequency, &channels, &samples), 0);
        EXPECT_EQ(samples, 1920);
        const auto* data = static_cast<const float*>(buffer);
        std::vector<float> out(data, data + static_cast<size_t>(samples) * channels);
        *channels_out = channels;
        mlt_frame_close(a);
        mlt_frame_close(b);
        return out;
    }

    mlt_profile profile_ = nullptr;
    mlt_transition transition_ = nullptr;
};

TEST_F(AudioCrossfade, MidpointGivesBothInputsMinusFiftyDecibels) {
    ConstantAudio a{2, {1.0f, 1.0f}, {}};
    ConstantAudio b{2, {0.5f, 0.5f}, {}};
    int channels = 0;
    const std::vector<float> out = mix(a, b, 50, &channels);
    const double gain = std::pow(10.0, -2.5);
    EXPECT_EQ(channels, 2);
    EXPECT_NEAR(out.front(), 1.5 * gain, 1e-5);
    EXPECT_NEAR(out.back(), 1.5 * gain, 1e-5);
}

TEST_F(AudioCrossfade, SixAndTwoChannelsMixTwo) {
    mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(transition_), "sum", 1);
    ConstantAudio a{6, {1, 2, 3, 4, 5, 6}, {}};
    ConstantAudio b{2, {0.0f, 0.0f}, {}};
    int channels = 0;
    const std::vector<float> out = mix(a, b, 10, &channels);
    ASSERT_EQ(channels, 2);
    for (size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], 1.0f) << i;
        ASSERT_EQ(out[i + 1], 2.0f) << i;
    }
}

TEST_F(AudioCrossfade, LevelsRampFromFrameToFrame) {
    mlt_properties_set_double(MLT_TRANSITION_PROPERTIES(transition_), "start", 0.0);
    mlt_properties_set_double(MLT_TRANSITION_PROPERTIES(transition_), "end", 1.0);
    ConstantAudio a{2, {0.0f, 0.0f}, {}};
    ConstantAudio b{2, {1.0f, 1.0f}, {}};
    int channels = 0;
    // The first frame after a seek holds its level; then B's level ramps
    // with progress, continuing from frame to frame.
    const std::vector<float> first = mix(a, b, 9, &channels);
    EXPECT_EQ(first.front(), first.back());
    const std::vector<float> early = mix(a, b, 10, &channels);
    EXPECT_NEAR(first.back(), early.front(), 1e-6);
    const std::vector<float> later = mix(a, b, 11, &channels);
    EXPECT_LT(early.front(), early.back());
    EXPECT_NEAR(early.back(), later.front(), 1e-4);
    EXPECT_LT(later.back(), 1.0f);
}

} // namespace
} // namespace tavik::module::test
