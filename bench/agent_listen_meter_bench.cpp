// The listen tool's sound meter over 180 s of 48 kHz audio:
// - the spectral pass (windowed transforms, mean, sounding and event sums,
//   spectrogram rows) against FFTW executing the same windowed 2048-point
//   transforms alone: within 1.3x;
// - the meter (push in rendered-size chunks, then finish) over stereo
//   against a plain peak-and-RMS loop over the same samples: within 3x.
// Each side is checked against the other before it is timed: the same mean
// spectrum, the same peak and RMS.

#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "agent/tools/listen.hpp"
#include "interleaved_ratios.hpp"
#include "mlt_engine/loudness_analysis.hpp"

namespace {

namespace listen = tavik::commands::agent_tools::listen;
namespace listen_events = tavik::commands::agent_tools::listen_events;
namespace listen_spectrum = tavik::commands::agent_tools::listen_spectrum;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kFrames = 180 * kRate;
constexpr std::size_t kChunkFrames = 4096;  // about what the renderer hands over

// Music-like stereo: two tones under a beat of noise bursts, with quiet gaps.
const std::vector<float>& stereo() {
    static const std::vector<float> made = [] {
        std::vector<float> out(kFrames * 2);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const bool burst = (i % 24000) < 2400;
            const bool gap = (i / kRate) % 10 == 9;
            const double tone = 0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1760 * t);
            const double left = gap ? 0.0 : tone + (burst ? 0.3 * noise(random) : 0.0);
            const double right = gap ? 0.0 : tone * 0.8 + (burst ? 0.3 * noise(random) : 0.0);
            out[2 * i] = static_cast<float>(left);
            out[2 * i + 1] = static_cast<float>(right);
        }
        return out;
    }();
    return made;
}

const std::vector<float>& mono() {
    static const std::vector<float> made = [] {
        const auto& s = stereo();
        std::vector<float> out(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) out[i] = (s[2 * i] + s[2 * i + 1]) / 2.0F;
        return out;
    }();
    return made;
}

const std::vector<listen_events::EventSpan>& events() {
    static const std::vector<listen_events::EventSpan> made = [] {
        std::vector<float> db;
        const auto& m = mono();
        for (std::size_t b = 0; b + 480 <= m.size(); b += 480) {
            double sum = 0;
            for (std::size_t i = b; i < b + 480; ++i) sum += static_cast<double>(m[i]) * m[i];
            db.push_back(static_cast<float>(10 * std::log10(std::max(sum / 480, 1e-12))));
        }
        return listen_events::detect_events(db);
    }();
    return made;
}

// FFTW alone: each frame's samples windowed into the plan's input and
// transformed. `mean` receives the mean power for the check.
struct BareFft {
    float* input = fftwf_alloc_real(2048);
    fftwf_complex* output = fftwf_alloc_complex(1025);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(2048, input, output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    std::vector<float> window = std::vector<float>(2048);
    BareFft() {
        for (std::size_t n = 0; n < 2048; ++n) {
            window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / 2048));
        }
    }
    ~BareFft() {
        fftwf_destroy_plan(plan);
        fftwf_free(output);
        fftwf_free(input);
    }
    float run(const std::vector<float>& m, std::vector<double>* mean) {
        const std::size_t hop = listen::spectral_hop(m.size());
        float touched = 0;
        std::size_t frames = 0;
        for (std::size_t start = 0; start < m.size(); start += hop) {
            const std::size_t taken = std::min<std::size_t>(2048, m.size() - start);
            for (std::size_t n = 0; n < taken; ++n) input[n] = m[start + n] * window[n];
            for (std::size_t n = taken; n < 2048; ++n) input[n] = 0;
            fftwf_execute(plan);
            touched += output[43][0];
            ++frames;
            if (mean) {
                for (std::size_t k = 0; k < 1025; ++k) {
                    const float re = output[k][0] / 512, im = output[k][1] / 512;
                    (*mean)[k] += re * re + im * im;
                }
            }
        }
        if (mean) {
            for (double& v : *mean) v /= static_cast<double>(frames);
        }
        return touched;
    }
};

void BM_SpectralPass(benchmark::State& state) {
    BareFft bare;
    std::vector<double> reference(1025, 0.0);
    bare.run(mono(), &reference);
    const listen::Spectra checked = listen::run_spectra(mono(), kRate, events());
    for (std::size_t k = 0; k < 1025; ++k) {
        if (std::abs(checked.mean[k] - reference[k]) > 1e-4 * std::max(reference[k], 1e-6)) {
            state.SkipWithError("the spectral pass and the bare transforms disagree on the mean spectrum");
            return;
        }
    }
    if (!checked.sounding || checked.events.empty()) {
        state.SkipWithError("the signal has no events");
        return;
    }
    for (auto _ : state) {
        auto spectra = listen::run_spectra(mono(), kRate, events());
        benchmark::DoNotOptimize(spectra.columns.cells.data());
    }
}

void BM_FftwAlone(benchmark::State& state) {
    BareFft bare;
    for (auto _ : state) benchmark::DoNotOptimize(bare.run(mono(), nullptr));
}

listen::Listening meter_run() {
    listen::SoundMeter meter;
    const auto& s = stereo();
    for (std::size_t at = 0; at < s.size(); at += 2 * kChunkFrames) {
        meter.push(std::span(s).subspan(at, std::min(2 * kChunkFrames, s.size() - at)));
    }
    return std::move(meter).finish(0.0);
}

struct PeakRms {
    float peak = 0;
    double sum = 0;
};

PeakRms peak_rms(const std::vector<float>& s) {
    PeakRms out;
    for (float v : s) {
        out.peak = std::max(out.peak, std::abs(v));
        out.sum += static_cast<double>(v) * v;
    }
    return out;
}

void BM_Meter(benchmark::State& state) {
    const PeakRms reference = peak_rms(stereo());
    const auto checked = meter_run();
    const double peak_db = std::round(200.0 * std::log10(reference.peak)) / 10;
    const double rms_db = std::round(100.0 * std::log10(reference.sum / static_cast<double>(stereo().size()))) / 10;
    if (checked.report.sample_peak_dbfs != peak_db || checked.report.rms_dbfs != rms_db ||
        !checked.report.integrated_lufs) {
        state.SkipWithError("the meter and the plain loop disagree on peak or RMS");
        return;
    }
    for (auto _ : state) {
        auto listening = meter_run();
        benchmark::DoNotOptimize(listening.report.event_count);
    }
}

// The tree's EBU R128 meter alone (loudness and true peak) fed the same
// chunks: the share of the meter's time that its loudness readings take.
void BM_R128Alone(benchmark::State& state) {
    namespace la = tavik::mlt_engine::loudness_analysis;
    const auto& s = stereo();
    for (auto _ : state) {
        auto analyzer = la::PipelinedLoudnessAnalyzer::create(tavik::mlt::timeline::AudioRenderOptions{0, 0, 48000, 2});
        if (!analyzer) {
            state.SkipWithError("the loudness meter could not be created");
            return;
        }
        for (std::size_t at = 0; at < s.size(); at += 2 * kChunkFrames) {
            tavik::mlt::timeline::AudioChunk chunk;
            const std::size_t values = std::min(2 * kChunkFrames, s.size() - at);
            chunk.samples.assign(s.begin() + static_cast<std::ptrdiff_t>(at),
                                 s.begin() + static_cast<std::ptrdiff_t>(at + values));
            chunk.offset = at / 2;
            chunk.frames = static_cast<std::uint32_t>(values / 2);
            chunk.sample_rate = 48000;
            chunk.channels = 2;
            if (!(*analyzer)->push_chunk(std::move(chunk), {})) {
                state.SkipWithError("the loudness meter refused a chunk");
                return;
            }
        }
        auto report = (*analyzer)->finish({});
        benchmark::DoNotOptimize(report);
    }
}

void BM_PeakRms(benchmark::State& state) {
    for (auto _ : state) {
        auto r = peak_rms(stereo());
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_SpectralPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Meter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_R128Alone)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_SpectralPass", "BM_FftwAlone", "spectral pass / FFTW transforms alone (180 s mono)", 1.3},
         {"BM_Meter", "BM_PeakRms", "meter push + finish / plain peak-and-RMS loop (180 s stereo)", 3.0},
         {"BM_Meter", "BM_R128Alone", "meter push + finish / its EBU R128 meter alone (180 s stereo)", 0}});
}
