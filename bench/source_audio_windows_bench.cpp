// A 10-minute AAC file's sound read exactly in the 30-second windows
// indexing asks for, one call per window, against one read of the whole
// file (the reader one call leaves is what the next goes on with, so the
// windows should cost about one pass) and against a new reader per window
// (each decodes again from the start: what keeping the reader saves).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "ratio_report.hpp"
#include "types/media.hpp"

namespace {

namespace aa = tavik::mlt_engine::audio_analysis;
namespace tl = tavik::mlt::timeline;

constexpr double kSeconds = 600;
constexpr double kWindow = 30;

const tavik::types::MediaItem& source() {
    static const tavik::types::MediaItem item = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "ten_minutes.m4a").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "\"anoisesrc=color=pink:sample_rate=48000:duration=600:amplitude=0.3\" "
                                    "-c:a aac -b:a 128k '" + file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the source\n");
        tavik::types::MediaItem m;
        m.file_path = file;
        m.file_name = "ten_minutes.m4a";
        m.media_info.duration = kSeconds;
        m.media_info.has_audio = true;
        m.media_info.channels = 1;
        m.media_info.sample_rate = 48000;
        m.media_info.codec_audio = "aac";
        return m;
    }();
    return item;
}

// What a read gave: its sample count and their sum, compared with the
// whole file's before a timing counts.
struct Read {
    bool ok = false;
    std::size_t samples = 0;
    double sum = 0;
};

tl::AudioChunkCallback folding(Read& read) {
    return [&read](tl::AudioChunk chunk) -> std::expected<void, tavik::mlt::MltError> {
        read.samples += chunk.samples.size();
        for (const float v : chunk.samples) read.sum += v;
        return {};
    };
}

Read whole() {
    Read read;
    read.ok = aa::render_source_audio_chunks(tavik_bench::mlt_runtime(), source(), {0, kSeconds, 16000, 1},
                                             folding(read))
                  .has_value();
    return read;
}

// The windows one call each, or each through a reader of its own.
Read windows(bool fresh_reader) {
    Read read;
    read.ok = true;
    for (double start = 0; start < kSeconds && read.ok; start += kWindow) {
        const tl::AudioRenderOptions range{start, std::min(start + kWindow, kSeconds), 16000, 1};
        if (!fresh_reader) {
            read.ok = aa::render_source_audio_chunks(tavik_bench::mlt_runtime(), source(), range, folding(read))
                          .has_value();
            continue;
        }
        auto reader = aa::SourceAudioReader::open(tavik_bench::mlt_runtime(), source());
        read.ok = reader && reader->render(range, folding(read));
    }
    return read;
}

Read windows_in_order() { return windows(false); }
Read fresh_reader_per_window() { return windows(true); }

const Read& reference() {
    static const Read read = whole();
    return read;
}

void measure(benchmark::State& state, Read (*run)()) {
    if (!reference().ok || reference().samples != 600u * 16000u) {
        state.SkipWithError("the whole file could not be read");
        return;
    }
    for (auto _ : state) {
        const Read read = run();
        // Summed in another order, the windows' total may differ in its last bits.
        if (!read.ok || read.samples != reference().samples ||
            std::abs(read.sum - reference().sum) > 1e-6 * (1 + std::abs(reference().sum))) {
            state.SkipWithError("the windows did not give the whole file's samples");
            break;
        }
    }
}

void BM_whole(benchmark::State& state) { measure(state, whole); }
void BM_windows_in_order(benchmark::State& state) { measure(state, windows_in_order); }
void BM_fresh_reader_per_window(benchmark::State& state) { measure(state, fresh_reader_per_window); }

BENCHMARK(BM_whole)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_windows_in_order)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_fresh_reader_per_window)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_windows_in_order", "BM_whole", "30-second windows in order / one read of the whole (10 min AAC)", 1.3},
         {"BM_fresh_reader_per_window", "BM_windows_in_order",
          "a new reader per window / windows in order (10 min AAC)"}});
}
