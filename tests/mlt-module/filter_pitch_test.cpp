#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kRate = 48000;
constexpr int kPerFrame = kRate / 25;

// The strongest frequency of `samples` between `low` and `high` Hz, by
// Goertzel power at 0.5 Hz steps.
double peak_frequency(const std::vector<float>& samples, double low, double high) {
    double best = 0.0;
    double best_power = -1.0;
    for (double f = low; f <= high; f += 0.5) {
        const double k = 2.0 * std::cos(2.0 * M_PI * f / kRate);
        double s1 = 0.0;
        double s2 = 0.0;
        for (float x : samples) {
            const double s = x + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

class PitchFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        path_ = (scratch_dir() / "pitch_tone.wav").string();
        ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:"
                              "duration=1.2 -c:a pcm_f32le '" + path_ + "'")
                      .status,
                  0);
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }

    // Left channel of frames [first, last) through `filter`, each frame's
    // sample count checked against what was asked.
    std::vector<float> render(mlt_filter filter, int first, int last) {
        mlt_producer producer = mlt_factory_producer(profile_, "avformat", path_.c_str());
        EXPECT_NE(producer, nullptr);
        // A consumer's normaliser gives frames their audio converter.
        mlt_filter converter = mlt_factory_filter(profile_, "audioconvert", nullptr);
        EXPECT_NE(converter, nullptr);
        mlt_producer_attach(producer, converter);
        mlt_producer_attach(producer, filter);
        std::vector<float> out;
        for (int position = first; position < last; ++position) {
            mlt_producer_seek(producer, position);
            mlt_frame frame = nullptr;
            EXPECT_EQ(mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0), 0);
            mlt_audio_format format = mlt_audio_float;
            int frequency = kRate;
            int channels = 1;
            int samples = kPerFrame;
            void* buffer = nullptr;
            EXPECT_EQ(mlt_frame_get_audio(frame, &buffer, &format, &frequency, &channels, &samples), 0);
            EXPECT_EQ(samples, kPerFrame);
            EXPECT_EQ(format, mlt_audio_float);
            const auto* data = static_cast<const float*>(buffer);
            out.insert(out.end(), data, data + samples);
            mlt_frame_close(frame);
        }
        mlt_service_detach(MLT_PRODUCER_SERVICE(producer), filter);
        mlt_producer_close(producer);
        mlt_filter_close(converter);
        return out;
    }

    std::string path_;
    mlt_profile profile_ = nullptr;
};

TEST_F(PitchFilter, ShiftsLikeRubberbandCli) {
    const auto shifted = (scratch_dir() / "pitch_cli.wav").string();
    ASSERT_EQ(run_command("rubberband -q -f 1 -p 7 '" + path_ + "' '" + shifted + "' 2>/dev/null").status, 0);
    const auto cli = run_command("ffmpeg -nostdin -loglevel error -i '" + shifted + "' -ss 0.4 -t 0.5 -f f32le -");
    std::vector<float> theirs(cli.output.size() / sizeof(float));
    std::memcpy(theirs.data(), cli.output.data(), theirs.size() * sizeof(float));
    const double factor = std::pow(2.0, 7.0 / 12.0);

    for (const char* name : {"tavik.pitch", "rbpitch"}) {
        SCOPED_TRACE(name);
        mlt_filter filter = mlt_factory_filter(profile_, name, nullptr);
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(mlt_properties_get(MLT_FILTER_PROPERTIES(filter), "engine"), "rubberband");
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "octaveshift", 7.0 / 12.0);
        const std::vector<float> ours = render(filter, 0, 25);
        const std::vector<float> settled(ours.begin() + 10 * kPerFrame, ours.begin() + 22 * kPerFrame);
        const double expected = peak_frequency(theirs, 500.0, 800.0);
        EXPECT_NEAR(expected, 440.0 * factor, 440.0 * factor * 0.01);
        EXPECT_NEAR(peak_frequency(settled, 500.0, 800.0), expected, expected * 0.01);
        EXPECT_GT(mlt_properties_get_double(MLT_FILTER_PROPERTIES(filter), "latency"), 0.0);
        mlt_filter_close(filter);
    }
}

TEST_F(PitchFilter, FactorOnTheFrame) {
    struct Case {
        const char* pitchscale; // null: unset
        double octaveshift;
        double factor;
    };
    const Case cases[] = {
        {"0", 0.0, 1.0},   {"-2", 0.0, 1.0}, {"inf", 0.0, 1.0}, {"nan", 0.0, 1.0},
        {"1", 3.0, 1.0},   {nullptr, 1.0, 2.0}, {"1.5", 0.0, 1.5},
    };
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", path_.c_str());
    ASSERT_NE(producer, nullptr);
    for (const auto& c : cases) {
        mlt_filter filter = mlt_factory_filter(profile_, "tavik.pitch", nullptr);
        mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
        if (c.pitchscale != nullptr) {
            mlt_properties_set(properties, "pitchscale", c.pitchscale);
        }
        mlt_properties_set_double(properties, "octaveshift", c.octaveshift);
        mlt_frame frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
        mlt_filter_process(filter, frame);
        mlt_properties unique = mlt_frame_unique_properties(frame, MLT_FILTER_SERVICE(filter));
        EXPECT_DOUBLE_EQ(mlt_properties_get_double(unique, "pitchscale"), c.factor)
            << (c.pitchscale ? c.pitchscale : "unset") << " " << c.octaveshift;
        mlt_frame_close(frame);
        mlt_filter_close(filter);
    }
    mlt_producer_close(producer);
}

// A source that delivers 1.5 times the requested samples, as a speed-changed
// clip does.
int fast_source_audio(mlt_frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                      int* samples) {
    static thread_local std::vector<float> planar;
    const int delivered = *samples * 3 / 2;
    planar.assign(static_cast<size_t>(delivered) * 2, 0.25f);
    *buffer = planar.data();
    *format = mlt_audio_float;
    *frequency = kRate;
    *channels = 2;
    *samples = delivered;
    return 0;
}

TEST_F(PitchFilter, StretchDeliversTheRequestedCount) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.pitch", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "stretch", 1);
    for (int position = 0; position < 6; ++position) {
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_frame_set_position(frame, position);
        mlt_frame_push_audio(frame, nullptr);
        mlt_frame_push_audio(frame, reinterpret_cast<void*>(fast_source_audio));
        mlt_filter_process(filter, frame);
        mlt_audio_format format = mlt_audio_float;
        int frequency = kRate;
        int channels = 2;
        int samples = kPerFrame;
        void* buffer = nullptr;
        ASSERT_EQ(mlt_frame_get_audio(frame, &buffer, &format, &frequency, &channels, &samples), 0);
        EXPECT_EQ(samples, kPerFrame);
        EXPECT_EQ(frequency, kRate);
        mlt_frame_close(frame);
    }
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
