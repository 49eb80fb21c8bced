#include "audio_meter.hpp"

#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

TEST(AudioMeter, WorkedValues) {
    tavik_audio_meter_levels levels{};
    const std::vector<float> silence(64, 0.0f);
    ASSERT_EQ(tavik_audio_meter_f32le(silence.data(), 32, 2, &levels), 0);
    EXPECT_EQ(levels.left_peak_db, -100.0);
    EXPECT_EQ(levels.right_rms_db, -100.0);

    // A full-scale square wave on the left, half scale and a NaN on the right.
    std::vector<float> stereo;
    for (int i = 0; i < 32; ++i) {
        stereo.push_back(i % 2 == 0 ? 1.0f : -1.0f);
        stereo.push_back(i == 5 ? NAN : 0.5f);
    }
    ASSERT_EQ(tavik_audio_meter_f32le(stereo.data(), 32, 2, &levels), 0);
    EXPECT_NEAR(levels.left_peak_db, 0.0, 1e-12);
    EXPECT_NEAR(levels.left_rms_db, 0.0, 1e-12);
    EXPECT_NEAR(levels.right_peak_db, 20.0 * std::log10(0.5), 1e-9);
    EXPECT_NEAR(levels.right_rms_db, 10.0 * std::log10(31.0 * 0.25 / 32.0), 1e-9);

    // Mono reports the same values on both sides.
    ASSERT_EQ(tavik_audio_meter_f32le(stereo.data(), 64, 1, &levels), 0);
    EXPECT_EQ(levels.left_peak_db, levels.right_peak_db);
    EXPECT_EQ(levels.left_rms_db, levels.right_rms_db);

    EXPECT_EQ(tavik_audio_meter_f32le(stereo.data(), 0, 2, &levels), 1);
    EXPECT_EQ(tavik_audio_meter_f32le(stereo.data(), 4, 0, &levels), 1);
    EXPECT_EQ(tavik_audio_meter_f32le(nullptr, 4, 2, &levels), 1);
}

// The meter filter's levels per frame beside astats on the same frames.
TEST(AudioMeterFilter, MatchesAstatsPerFrame) {
    mlt_repository_for_tests();
    const auto path = (scratch_dir() / "meter_tone.wav").string();
    ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=330:sample_rate=48000:"
                          "duration=0.4,volume=eval=frame:volume=0.1+t' -ac 2 -c:a pcm_f32le '" + path + "'")
                  .status,
              0);
    const auto astats = run_command("ffmpeg -nostdin -loglevel error -i '" + path +
                                    "' -af 'asetnsamples=n=1920,astats=metadata=1:reset=1,ametadata=print:file=-' "
                                    "-f null -");
    ASSERT_EQ(astats.status, 0);
    std::vector<double> peaks;
    std::vector<double> rms;
    std::istringstream lines(astats.output);
    for (std::string line; std::getline(lines, line);) {
        double value = 0.0;
        if (std::sscanf(line.c_str(), "lavfi.astats.1.Peak_level=%lf", &value) == 1) {
            peaks.push_back(value);
        } else if (std::sscanf(line.c_str(), "lavfi.astats.1.RMS_level=%lf", &value) == 1) {
            rms.push_back(value);
        }
    }
    ASSERT_GE(peaks.size(), 5u);
    ASSERT_EQ(peaks.size(), rms.size());

    mlt_profile profile = make_profile(64, 48);
    mlt_producer producer = mlt_factory_producer(profile, "avformat", path.c_str());
    ASSERT_NE(producer, nullptr);
    mlt_filter filter = mlt_factory_filter(profile, "tavik.audio_meter", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    EXPECT_EQ(mlt_properties_get_double(properties, "left_peak_db"), -100.0);
    mlt_producer_attach(producer, filter);
    for (int position = 0; position < 5; ++position) {
        const double generation = mlt_properties_get_double(properties, "generation");
        mlt_producer_seek(producer, position);
        mlt_frame frame = nullptr;
        ASSERT_EQ(mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0), 0);
        mlt_audio_format format = mlt_audio_f32le;
        int frequency = 48000;
        int channels = 2;
        int samples = 1920;
        void* buffer = nullptr;
        ASSERT_EQ(mlt_frame_get_audio(frame, &buffer, &format, &frequency, &channels, &samples), 0);
        EXPECT_EQ(mlt_properties_get_double(properties, "generation"), generation + 2.0);
        EXPECT_NEAR(mlt_properties_get_double(properties, "left_peak_db"), peaks[position], 0.01) << position;
        EXPECT_NEAR(mlt_properties_get_double(properties, "left_rms_db"), rms[position], 0.01) << position;
        EXPECT_NEAR(mlt_properties_get_double(properties, "right_rms_db"), rms[position], 0.01) << position;
        mlt_frame_close(frame);
    }
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test
