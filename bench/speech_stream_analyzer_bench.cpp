// The speech detector over an hour of 16 kHz samples, fed in MLT-sized
// chunks, against the plainest loop over the same samples: a sum of squares
// per 20 ms hop and a level check. Both see the same speech; a run whose
// segments do not match the bursts laid into the samples fails.

#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "media_embeddings/speech_segments.hpp"

namespace {

namespace ss = tavik::commands::speech_segments;
constexpr std::size_t kRate = ss::kSpeechSampleRate;
constexpr std::size_t kSeconds = 3600;
// What MLT hands over per frame at 25 fps.
constexpr std::size_t kChunk = kRate / 25;
constexpr std::size_t kHop = 320;

// Two seconds of a tone then one of near silence, over and over: 1200
// segments in the hour.
const std::vector<float>& hour() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(kRate * kSeconds);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool speaking = (i / kRate) % 3 != 2;
            out[i] = (speaking ? 0.3F : 0.0005F) * static_cast<float>(std::sin(static_cast<double>(i) * 0.173));
        }
        return out;
    }();
    return samples;
}

std::vector<ss::SpeechSegment> analyze(const std::vector<float>& samples) {
    auto analyzer = ss::SpeechStreamAnalyzer::create(ss::AnalysisConfig{});
    if (!analyzer) return {};
    tavik::mlt::timeline::AudioChunk chunk;
    chunk.sample_rate = ss::kSpeechSampleRate;
    chunk.channels = 1;
    for (std::size_t from = 0; from < samples.size(); from += kChunk) {
        chunk.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(from),
                             samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), from + kChunk)));
        chunk.offset = from;
        chunk.frames = static_cast<std::uint32_t>(chunk.samples.size());
        if (!analyzer->push(chunk)) return {};
    }
    return analyzer->finish();
}

// The reference: the same chunk copies, then RMS per hop against the
// threshold, counting the voiced hops.
std::size_t plain_voiced_hops(const std::vector<float>& samples) {
    const double threshold = std::pow(10.0, -35.0 / 20.0);
    std::vector<float> chunk;
    std::size_t voiced = 0;
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t from = 0; from < samples.size(); from += kChunk) {
        chunk.assign(samples.begin() + static_cast<std::ptrdiff_t>(from),
                     samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), from + kChunk)));
        for (const float s : chunk) {
            sum += double{s} * s;
            if (++count == kHop) {
                voiced += std::sqrt(sum / kHop) >= threshold ? 1 : 0;
                sum = 0;
                count = 0;
            }
        }
    }
    return voiced;
}

bool matches_the_bursts(const std::vector<ss::SpeechSegment>& found) {
    if (found.size() != kSeconds / 3) return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::abs(found[i].start_secs - 3.0 * i) > 0.021 || std::abs(found[i].end_secs - (3.0 * i + 2)) > 0.021) {
            return false;
        }
    }
    return true;
}

void BM_SpeechStreamAnalyzer(benchmark::State& state) {
    if (!matches_the_bursts(analyze(hour()))) {
        state.SkipWithError("the detector did not find the bursts laid into the samples");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(analyze(hour()));
}
BENCHMARK(BM_SpeechStreamAnalyzer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRmsLoop(benchmark::State& state) {
    // Two of every three seconds are voiced, 50 hops a second.
    if (plain_voiced_hops(hour()) != kSeconds / 3 * 2 * 50) {
        state.SkipWithError("the reference loop did not find the voiced hops");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(plain_voiced_hops(hour()));
}
BENCHMARK(BM_PlainRmsLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_SpeechStreamAnalyzer", "BM_PlainRmsLoop", "SpeechStreamAnalyzer / plain RMS loop", 1.2}});
}
