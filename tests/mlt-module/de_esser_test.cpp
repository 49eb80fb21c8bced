#include "de_esser.hpp"

#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace tavik::module::test {
namespace {

using Context = std::unique_ptr<tavik_de_esser_context, decltype(&tavik_de_esser_context_free)>;

Context make_context() { return Context(tavik_de_esser_context_new(), tavik_de_esser_context_free); }

std::vector<float> stereo_sine(double frequency, double amplitude, int count) {
    std::vector<float> samples(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / 48000.0));
        samples[i * 2] = v;
        samples[i * 2 + 1] = v;
    }
    return samples;
}

// RMS of the left channel over the last quarter, past the settling.
double tail_rms(const std::vector<float>& samples) {
    const size_t frames = samples.size() / 2;
    double sum = 0.0;
    for (size_t i = frames * 3 / 4; i < frames; ++i) {
        sum += static_cast<double>(samples[i * 2]) * samples[i * 2];
    }
    return std::sqrt(sum / static_cast<double>(frames - frames * 3 / 4));
}

TEST(DeEsser, ReducesTheBandAboveTheThresholdOnly) {
    const tavik_de_esser_parameters p{6000.0, 2.0, 6.0, -20.0};
    struct Case {
        double frequency;
        double amplitude;
        double min_db;
        double max_db;
    };
    const Case cases[] = {
        // A loud sibilant band is cut by up to the 6 dB limit.
        {6000.0, std::pow(10.0, -4.0 / 20.0), -6.05, -3.0},
        // Below the threshold nothing changes.
        {6000.0, std::pow(10.0, -40.0 / 20.0), -0.01, 0.01},
        // Far from the band a loud tone keeps its level.
        {200.0, 0.5, -0.3, 0.01},
    };
    for (const auto& c : cases) {
        auto context = make_context();
        std::vector<float> samples = stereo_sine(c.frequency, c.amplitude, 48000);
        const double before = tail_rms(samples);
        ASSERT_EQ(tavik_de_esser_process_f32le(context.get(), samples.data(), 48000, 2, 48000, &p), 0);
        const double change = 20.0 * std::log10(tail_rms(samples) / before);
        EXPECT_GE(change, c.min_db) << c.frequency << " " << c.amplitude;
        EXPECT_LE(change, c.max_db) << c.frequency << " " << c.amplitude;
    }
}

// ffmpeg's deesser on the same tones: both cut a loud sibilant band and
// leave a loud low tone alone.
TEST(DeEsser, CutsTheBandsDeesserCuts) {
    const tavik_de_esser_parameters p{6000.0, 2.0, 6.0, -20.0};
    for (const double frequency : {6000.0, 200.0}) {
        std::vector<float> ours = stereo_sine(frequency, 0.6, 48000);
        const double before = tail_rms(ours);
        const auto input = scratch_dir() / "de_esser_in.f32";
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size() * 4));
        const auto result = run_command("ffmpeg -nostdin -loglevel error -f f32le -ar 48000 -ac 2 -i '" +
                                        input.string() + "' -af deesser=i=1 -f f32le -");
        std::vector<float> theirs(result.output.size() / 4);
        ASSERT_EQ(theirs.size(), ours.size());
        std::memcpy(theirs.data(), result.output.data(), result.output.size());
        auto context = make_context();
        ASSERT_EQ(tavik_de_esser_process_f32le(context.get(), ours.data(), 48000, 2, 48000, &p), 0);
        const double ours_db = 20.0 * std::log10(tail_rms(ours) / before);
        const double theirs_db = 20.0 * std::log10(tail_rms(theirs) / before);
        if (frequency > 1000.0) {
            EXPECT_LT(theirs_db, -3.0);
            EXPECT_LT(ours_db, -3.0);
        } else {
            EXPECT_NEAR(theirs_db, 0.0, 0.5);
            EXPECT_NEAR(ours_db, 0.0, 0.5);
        }
    }
}

TEST(DeEsser, ValidationAndBypass) {
    struct Case {
        tavik_de_esser_parameters p;
        int rate;
        int channels;
        int expected;
    };
    const Case cases[] = {
        {{6000, 2, 6, -20}, 48000, 2, 0},   {{6000, 2, 6, 1}, 48000, 2, 1},    {{6000, 0.4, 6, -20}, 48000, 2, 1},
        {{10, 2, 6, -20}, 48000, 2, 1},     {{21601, 2, 6, -20}, 48000, 2, 1}, {{6000, 2, 25, -20}, 48000, 2, 1},
        {{NAN, 2, 6, -20}, 48000, 2, 1},    {{6000, 2, 6, -20}, 0, 2, 1},      {{6000, 2, 6, -20}, 48000, 65, 1},
        {{21600, 10, 24, -60}, 48000, 64, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavik_de_esser_validate(&c.p, c.rate, c.channels), c.expected)
            << c.p.frequency << " " << c.p.q << " " << c.p.reduction << " " << c.p.threshold;
    }
    auto context = make_context();
    std::vector<float> samples = stereo_sine(6000.0, 0.9, 4800);
    const std::vector<float> before = samples;
    const tavik_de_esser_parameters off{6000.0, 2.0, 0.0, -20.0};
    ASSERT_EQ(tavik_de_esser_process_f32le(context.get(), samples.data(), 4800, 2, 48000, &off), 0);
    EXPECT_EQ(samples, before);
    samples[3] = NAN;
    const tavik_de_esser_parameters on{6000.0, 2.0, 6.0, -20.0};
    ASSERT_EQ(tavik_de_esser_process_f32le(context.get(), samples.data(), 4800, 2, 48000, &on), 0);
    for (float v : samples) {
        ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(tavik_de_esser_process_f32le(nullptr, samples.data(), 4800, 2, 48000, &on), 1);
}

} // namespace
} // namespace tavik::module::test
