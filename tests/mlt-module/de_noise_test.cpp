#include "de_noise.hpp"

#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

using NoiseContext = std::unique_ptr<tavik_de_noise_context, decltype(&tavik_de_noise_context_free)>;

NoiseContext make_noise_context() { return NoiseContext(tavik_de_noise_context_new(), tavik_de_noise_context_free); }

constexpr int kRate = 48000;

// Mono: a sine of `amplitude` at `frequency` plus white noise of `noise` RMS.
std::vector<float> noisy_sine(double frequency, double amplitude, double noise, int count, unsigned seed = 5) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<float> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / kRate) + gauss(random));
    }
    return out;
}

// Signal-to-noise ratio in dB of the samples from `first` on: the
// least-squares sine at `frequency` against everything else.
double snr_db(const std::vector<float>& x, double frequency, size_t first) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = first; i < x.size(); ++i) {
        const double s = std::sin(2.0 * M_PI * frequency * i / kRate);
        const double c = std::cos(2.0 * M_PI * frequency * i / kRate);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double signal = 0, residual = 0;
    for (size_t i = first; i < x.size(); ++i) {
        const double fit = a * std::sin(2.0 * M_PI * frequency * i / kRate) + b * std::cos(2.0 * M_PI * frequency * i / kRate);
        signal += fit * fit;
        residual += (x[i] - fit) * (x[i] - fit);
    }
    return 10.0 * std::log10(signal / residual);
}

double rms(const std::vector<float>& x, size_t first) {
    double sum = 0;
    for (size_t i = first; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - first));
}

// ffmpeg's afftdn on the same samples, as a peer for the gain in SNR.
std::vector<float> afftdn(const std::vector<float>& input, const std::string& options) {
    const auto in_path = scratch_dir() / "de_noise_in.f32";
    {
        FILE* file = std::fopen(in_path.c_str(), "wb");
        std::fwrite(input.data(), sizeof(float), input.size(), file);
        std::fclose(file);
    }
    const auto result = run_command("ffmpeg -nostdin -loglevel error -f f32le -ar 48000 -ac 1 -i '" + in_path.string() +
                                    "' -af 'afftdn=" + options + "' -f f32le -");
    std::vector<float> out(result.output.size() / sizeof(float));
    std::memcpy(out.data(), result.output.data(), out.size() * sizeof(float));
    return out;
}

TEST(DeNoise, RaisesTheSnrOfANoisySineLikeAfftdn) {
    const std::vector<float> input = noisy_sine(1000.0, 0.3, 0.05, 3 * kRate);
    std::vector<float> ours = input;
    const double strength = 1.0;
    auto context = make_noise_context();
    ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), ours.data(), 3 * kRate, 1, kRate, &strength), 0);
    const std::vector<float> theirs = afftdn(input, "nr=18:nf=-30");
    ASSERT_EQ(theirs.size(), input.size());
    const size_t settled = kRate; // past the estimate's settling
    const double before = snr_db(input, 1000.0, settled);
    const double ours_gain = snr_db(ours, 1000.0, settled) - before;
    const double theirs_gain = snr_db(theirs, 1000.0, settled) - before;
    EXPECT_GT(theirs_gain, 3.0);
    EXPECT_GT(ours_gain, 3.0);
    EXPECT_GT(ours_gain, theirs_gain - 3.0) << ours_gain << " " << theirs_gain;
    // The tone itself keeps its level.
    const std::vector<float> clean = noisy_sine(1000.0, 0.3, 0.0, 3 * kRate);
    EXPECT_NEAR(20 * std::log10(rms(ours, settled) / rms(clean, settled)), 0.0, 1.0);
}

TEST(DeNoise, NoiseAloneIsCutNoFurtherThanTheFloor) {
    for (double strength : {0.5, 1.0}) {
        std::vector<float> noise = noisy_sine(1000.0, 0.0, 0.1, 2 * kRate, 9);
        const double before = rms(noise, kRate);
        auto context = make_noise_context();
        ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), noise.data(), 2 * kRate, 1, kRate, &strength), 0);
        const double change = 20 * std::log10(rms(noise, kRate) / before);
        EXPECT_LT(change, -3.0) << strength;
        EXPECT_GT(change, -18.0 * strength - 0.5) << strength;
    }
}

TEST(DeNoise, FirstSamplesPassAndClicksBypass) {
    const double strength = 1.0;
    auto context = make_noise_context();
    std::vector<float> stereo(2 * 1000);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = 0.01f * std::sin(0.37f * float(i));
    std::vector<float> processed = stereo;
    ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), processed.data(), 1000, 2, kRate, &strength), 0);
    EXPECT_TRUE(std::equal(processed.begin(), processed.begin() + 2 * 255, stereo.begin()));
    // A click far above the running energy passes dry.
    std::vector<float> more(2 * 200);
    for (size_t i = 0; i < more.size(); ++i) more[i] = 0.01f * std::sin(0.37f * float(i + stereo.size()));
    more[100] = more[101] = 0.5f;
    const float click = more[100];
    ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), more.data(), 200, 2, kRate, &strength), 0);
    EXPECT_FLOAT_EQ(more[100], click);
    // A new format restarts the state: 255 dry samples again.
    std::vector<float> mono(400, 0.02f);
    ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), mono.data(), 400, 1, kRate, &strength), 0);
    EXPECT_EQ(mono[254], 0.02f);
    // Non-finite input is taken as silence.
    std::vector<float> broken = {NAN, INFINITY, 0.1f};
    ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), broken.data(), 3, 1, kRate, &strength), 0);
    for (float v : broken) EXPECT_TRUE(std::isfinite(v));
}

TEST(DeNoise, ValidationAndBypass) {
    struct Case {
        double strength;
        int rate;
        int channels;
        int expected;
    };
    const Case cases[] = {{0.5, 48000, 2, 0}, {1.5, 48000, 2, 1},  {-0.5, 48000, 2, 1}, {NAN, 48000, 2, 1},
                          {0.5, 48000, 65, 1}, {0.5, 7999, 2, 1},  {1.0, 384000, 64, 0}, {0.5, 384001, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(tavik_de_noise_validate(&c.strength, c.rate, c.channels), c.expected) << c.strength << " " << c.rate;
    }
    EXPECT_EQ(tavik_de_noise_validate(nullptr, 48000, 2), 1);
    auto context = make_noise_context();
    std::vector<float> samples = noisy_sine(440, 0.2, 0.05, 4000);
    const std::vector<float> before = samples;
    const double zero = 0.0;
    ASSERT_EQ(tavik_de_noise_process_f32le(context.get(), samples.data(), 4000, 1, kRate, &zero), 0);
    EXPECT_EQ(samples, before);
    const double bad = 2.0;
    EXPECT_EQ(tavik_de_noise_process_f32le(context.get(), samples.data(), 4000, 1, kRate, &bad), 1);
    EXPECT_EQ(tavik_de_noise_process_f32le(context.get(), samples.data(), 0, 1, kRate, &zero), 1);
}

} // namespace
} // namespace tavik::module::test
