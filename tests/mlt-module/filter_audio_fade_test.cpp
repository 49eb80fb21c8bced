#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kSamplesPerFrame = kSampleRate / 25;

std::vector<float> decode_f32(const std::string& path, const std::string& filter) {
    const auto result = run_command("ffmpeg -nostdin -loglevel error -i '" + path + "' -af '" + filter +
                                    "' -f f32le -ac 2 -ar 48000 -");
    std::vector<float> samples(result.output.size() / sizeof(float));
    std::memcpy(samples.data(), result.output.data(), samples.size() * sizeof(float));
    return samples;
}

class AudioFadeFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = (scratch_dir() / "fade_tone.wav").string();
        ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:"
                              "duration=1 -ac 2 -c:a pcm_f32le '" + path_ + "'")
                      .status,
                  0);
        profile_ = make_profile(64, 48);
        producer_ = mlt_factory_producer(profile_, "avformat", path_.c_str());
        ASSERT_NE(producer_, nullptr);
        filter_ = mlt_factory_filter(profile_, "tavik.audio_fade", nullptr);
        ASSERT_NE(filter_, nullptr);
        mlt_producer_attach(producer_, filter_);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_producer_close(producer_);
        mlt_profile_close(profile_);
    }
    void set(const char* name, int value) { mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter_), name, value); }

    // The largest difference over frames 0 to `frames` - 1 against `reference`.
    double worst_difference(const std::vector<float>& reference, int frames) {
        double worst = 0.0;
        for (int position = 0; position < frames; ++position) {
            mlt_producer_seek(producer_, position);
            mlt_frame frame = nullptr;
            EXPECT_EQ(mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer_), &frame, 0), 0);
            mlt_audio_format format = mlt_audio_f32le;
            int frequency = kSampleRate;
            int channels = kChannels;
            int samples = kSamplesPerFrame;
            void* buffer = nullptr;
            EXPECT_EQ(mlt_frame_get_audio(frame, &buffer, &format, &frequency, &channels, &samples), 0);
            EXPECT_EQ(samples, kSamplesPerFrame);
            const auto* data = static_cast<const float*>(buffer);
            for (int i = 0; i < samples * channels; ++i) {
                const size_t at = static_cast<size_t>(position) * kSamplesPerFrame * kChannels + i;
                if (at >= reference.size()) {
                    return 1.0;
                }
                worst = std::max(worst, std::abs(static_cast<double>(data[i]) - reference[at]));
            }
            mlt_frame_close(frame);
        }
        return worst;
    }

    std::string path_;
    mlt_profile profile_ = nullptr;
    mlt_producer producer_ = nullptr;
    mlt_filter filter_ = nullptr;
};

TEST_F(AudioFadeFilter, FadeInMatchesAfade) {
    struct Case {
        int curve;
        const char* afade;
    };
    const Case cases[] = {{1, "afade=t=in:st=0:d=0.4:curve=tri"}, {2, "afade=t=in:st=0:d=0.4:curve=qsin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afade);
        set("duration", 10);
        set("curve", c.curve);
        EXPECT_LE(worst_difference(decode_f32(path_, c.afade), 14), 1e-5);
    }
}

TEST_F(AudioFadeFilter, NoDurationLeavesTheSoundAlone) {
    set("duration", 0);
    set("curve", 3);
    EXPECT_LE(worst_difference(decode_f32(path_, "anull"), 3), 0.0);
}

} // namespace
} // namespace tavik::module::test
