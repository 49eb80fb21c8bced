#include "audio/waveform.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::commands::waveform {
namespace {

mlt::timeline::AudioChunk mono_chunk(std::uint64_t offset, std::vector<float> samples) {
    mlt::timeline::AudioChunk chunk;
    chunk.frames = static_cast<std::uint32_t>(samples.size());
    chunk.samples = std::move(samples);
    chunk.offset = offset;
    chunk.sample_rate = 16000;
    chunk.channels = 1;
    return chunk;
}

TEST(WaveformPlan, PeakCountAndSampleSpanOfARange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in, out, duration;
        std::optional<std::uint32_t> max_peaks;
        std::optional<std::uint32_t> peaks;  // nothing: the empty answer
        std::uint64_t total_samples;
        double end;
    };
    const Case cases[] = {
        {0.0, 3.0, 10.0, std::nullopt, 600, 48000, 3.0},
        {0.0, 3.0, 10.0, 100, 100, 48000, 3.0},
        {0.0, 3.0, 10.0, 0, 1, 48000, 3.0},
        {1.0, 1.001, 10.0, std::nullopt, 1, 16, 1.001},
        {0.0, 0.0000625, 10.0, std::nullopt, 1, 1, 0.0000625},
        {9.0, 50.0, 10.0, std::nullopt, 200, 16000, 10.0},   // clamped to the duration
        {0.0, 2.0, nan, std::nullopt, 400, 32000, 2.0},      // unknown duration keeps the end
        {0.0, 20000.0, 30000.0, std::nullopt, MAX_PEAKS, 320'000'000, 20000.0},
        {10.0, 12.0, 10.0, std::nullopt, std::nullopt, 0, 0},  // starts at the end
        {2.0, 1.0, 10.0, std::nullopt, std::nullopt, 0, 0},    // reversed
        {0.0, 0.00001, 10.0, std::nullopt, std::nullopt, 0, 0},  // rounds to no samples
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << ".." << c.out << " of " << c.duration);
        auto plan = plan_waveform(c.in, c.out, c.duration, c.max_peaks);
        ASSERT_EQ(plan.has_value(), c.peaks.has_value());
        if (!plan) continue;
        EXPECT_EQ(plan->peak_count, *c.peaks);
        EXPECT_EQ(plan->total_samples, c.total_samples);
        EXPECT_DOUBLE_EQ(plan->end, c.end);
    }
}

TEST(WaveformStreamingPeaks, LeftOverSamplesFoldIntoTheLastPeak) {
    StreamingPeaks fold(3, 1000);
    EXPECT_EQ(fold.samples_per_peak, 333u);
    EXPECT_FALSE(fold.one_per_sample);
    std::vector<float> samples(1000, 0.0f);
    samples[332] = 0.2f;   // peak 0
    samples[333] = -0.4f;  // peak 1
    samples[665] = 0.1f;   // peak 1
    samples[999] = 0.6f;   // peak 2 (the 334th sample of it)
    std::vector<float> head(samples.begin(), samples.begin() + 500), tail(samples.begin() + 500, samples.end());
    ASSERT_TRUE(fold.push(mono_chunk(0, head)));
    ASSERT_TRUE(fold.push(mono_chunk(500, tail)));
    EXPECT_EQ(fold.next_sample, 1000u);
    EXPECT_EQ(fold.peaks, (std::vector<float>{0.2f, 0.4f, 0.6f}));
}

TEST(WaveformStreamingPeaks, LevelsAreCappedAndNanShowsAsFullScale) {
    StreamingPeaks fold(4, 4);
    EXPECT_TRUE(fold.one_per_sample);
    ASSERT_TRUE(fold.push(mono_chunk(0, {-1.0f, 1.7f, std::numeric_limits<float>::quiet_NaN(), -0.25f})));
    EXPECT_EQ(fold.peaks, (std::vector<float>{1.0f, 1.0f, 1.0f, 0.25f}));

    StreamingPeaks single(1, 1);
    ASSERT_TRUE(single.push(mono_chunk(0, {-0.5f})));
    EXPECT_EQ(single.peaks, (std::vector<float>{0.5f}));
}

TEST(WaveformStreamingPeaks, RefusesChunksThatAreNotTheNextMonoSamples) {
    StreamingPeaks fold(10, 1000);
    ASSERT_TRUE(fold.push(mono_chunk(0, std::vector<float>(100, 0.1f))));
    auto stereo = mono_chunk(100, {0.1f, 0.1f});
    stereo.channels = 2;
    stereo.frames = 1;
    struct Case {
        mlt::timeline::AudioChunk chunk;
        const char* detail;
    };
    Case cases[] = {
        {mono_chunk(150, {0.1f}), "start=150 expected=100 channels=1 values=1 samples=1"},
        {std::move(stereo), "start=100 expected=100 channels=2 values=2 samples=1"},
    };
    for (auto& c : cases) {
        auto got = fold.push(std::move(c.chunk));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(),
                  std::string("MLT returned an invalid audio frame: non-contiguous waveform chunk ") + c.detail);
    }
}

}  // namespace
}  // namespace tavik::commands::waveform
