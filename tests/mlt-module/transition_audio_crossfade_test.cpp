#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

// Mono audio served in consecutive chunks of `samples`, frame by frame.
struct ChunkedAudio {
    std::vector<float> samples;
    int position = 0;
    std::vector<float> storage;
};

int chunked_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                  int* samples) {
    auto* source = static_cast<ChunkedAudio*>(mlt_frame_pop_audio(frame));
    const size_t first = static_cast<size_t>(source->position) * static_cast<size_t>(*samples);
    source->storage.assign(source->samples.begin() + static_cast<std::ptrdiff_t>(first),
                           source->samples.begin() + static_cast<std::ptrdiff_t>(first + *samples));
    *buffer = source->storage.data();
    *format = mlt_audio_f32le;
    *frequency = 48000;
    *channels = 1;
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

void write_f32(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

// Over a transition of F frames the mix rises from frame to frame with the
// progress, and within a frame from the previous frame's level: sample i of
// frame k has level ((k - 1) n + i) / N (N = F n samples). acrossfade with
// exponential curves gives B the same gain at its sample (k - 1) n + i, and
// A the same gain one sample earlier (it counts the fade-out from N - 1).
// Constant inputs, one side at a time, make the gains comparable across
// those offsets.
TEST_F(AudioCrossfade, ExponentialCurvesMatchAcrossfade) {
    constexpr int kFrames = 10;
    constexpr int kSamples = 1920;
    constexpr int kTotal = kFrames * kSamples;
    const std::vector<float> silence(kTotal, 0.0f);
    const std::vector<float> a_level(kTotal, 0.8f);
    const std::vector<float> b_level(kTotal, 0.6f);
    struct Case {
        const std::vector<float>* a;
        const std::vector<float>* b;
        int shift;
    };
    for (const Case c : {Case{&silence, &b_level, 0}, Case{&a_level, &silence, 1}}) {
        write_f32(scratch_dir() / "cross_a.f32", *c.a);
        write_f32(scratch_dir() / "cross_b.f32", *c.b);
        const auto result = run_command(
            "ffmpeg -nostdin -loglevel error -f f32le -ar 48000 -ac 1 -i '" + (scratch_dir() / "cross_a.f32").string() +
            "' -f f32le -ar 48000 -ac 1 -i '" + (scratch_dir() / "cross_b.f32").string() +
            "' -filter_complex 'acrossfade=ns=" + std::to_string(kTotal) + ":c1=exp:c2=exp' -f f32le -");
        ASSERT_EQ(result.output.size(), static_cast<size_t>(kTotal) * 4);
        std::vector<float> reference(kTotal);
        std::memcpy(reference.data(), result.output.data(), result.output.size());

        mlt_transition_set_in_and_out(transition_, 0, kFrames - 1);
        mlt_properties_set_double(MLT_TRANSITION_PROPERTIES(transition_), "start", -1.0);
        ChunkedAudio a{*c.a, 0, {}};
        ChunkedAudio b{*c.b, 0, {}};
        double worst = 0.0;
        for (int k = 0; k < kFrames; ++k) {
            a.position = b.position = k;
            mlt_frame fa = mlt_frame_init(nullptr);
            mlt_frame fb = mlt_frame_init(nullptr);
            mlt_frame_set_position(fa, k);
            mlt_frame_set_position(fb, k);
            mlt_frame_push_audio(fa, &a);
            mlt_frame_push_audio(fa, reinterpret_cast<void*>(chunked_audio));
            mlt_frame_push_audio(fb, &b);
            mlt_frame_push_audio(fb, reinterpret_cast<void*>(chunked_audio));
            mlt_transition_process(transition_, fa, fb);
            mlt_audio_format format = mlt_audio_f32le;
            int frequency = 48000;
            int channels = 1;
            int samples = kSamples;
            void* buffer = nullptr;
            ASSERT_EQ(mlt_frame_get_audio(fa, &buffer, &format, &frequency, &channels, &samples), 0);
            ASSERT_EQ(samples, kSamples);
            const auto* out = static_cast<const float*>(buffer);
            for (int i = 0; k > 0 && i < kSamples; ++i) {
                const int at = (k - 1) * kSamples + i - c.shift;
                if (at >= 0) {
                    worst = std::max(worst, std::abs(double(out[i]) - reference[at]));
                }
            }
            mlt_frame_close(fa);
            mlt_frame_close(fb);
        }
        EXPECT_LE(worst, 1e-5) << c.shift;
    }
}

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
