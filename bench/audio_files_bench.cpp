// The waveform and audio-file paths on a 10-minute 48 kHz stereo source, each
// against its peer in the same run: the live 16 kHz mono waveform decode
// against ffmpeg decoding the same range to f32, the peak-file read against
// the live decode, and the WAV and Opus exports against melt rendering the
// same graph from its MLT XML dump.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/audio_export.hpp"
#include "audio/waveform.hpp"
#include "audio/waveform_peaks.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "mlt_engine/source_spec.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"

namespace {

namespace fs = std::filesystem;
namespace cw = tavik::commands::waveform;
namespace wp = tavik::commands::waveform_peaks;

constexpr double kSeconds = 600;

const tavik::types::MediaItem& source() {
    static const tavik::types::MediaItem item = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "ten_minutes.wav").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "\"anoisesrc=color=pink:sample_rate=48000:duration=600:amplitude=0.3\" -ac 2 "
                                    "-c:a pcm_s16le '" + file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the source\n");
        tavik::types::MediaItem m;
        m.file_path = file;
        m.file_name = "ten_minutes.wav";
        m.media_info.duration = kSeconds;
        m.media_info.has_audio = true;
        m.media_info.channels = 2;
        m.media_info.sample_rate = 48000;
        m.media_info.codec_audio = "pcm_s16le";
        return m;
    }();
    return item;
}

void BM_live_waveform(benchmark::State& state) {
    for (auto _ : state) {
        auto plan = cw::plan_waveform(0, kSeconds, kSeconds, std::nullopt);
        cw::StreamingPeaks fold(plan->peak_count, plan->total_samples);
        auto done = tavik::mlt_engine::audio_analysis::render_source_audio_chunks(
            tavik_bench::mlt_runtime(), source(), {0, kSeconds, wp::DECODE_RATE, 1},
            [&fold](tavik::mlt::timeline::AudioChunk chunk) { return fold.push(std::move(chunk)); });
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(fold.peaks.data());
    }
}

void BM_ffmpeg_decode(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + source().file_path +
                                "' -ac 1 -ar 16000 -f f32le - > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}

void BM_peak_file_read(benchmark::State& state) {
    const fs::path file = tavik_bench::mlt_work_dir() / "ten_minutes.pk100";
    std::vector<float> peaks(static_cast<std::size_t>(kSeconds * 100), 0.5f);
    if (!wp::write_peak_file(file, peaks)) {
        state.SkipWithError("no peak file");
        return;
    }
    for (auto _ : state) {
        auto read = wp::read_range(file, 120000, 0, kSeconds);
        if (!read || !*read) {
            state.SkipWithError("peak file unreadable");
            break;
        }
        benchmark::DoNotOptimize((*read)->data());
    }
}

void export_with(benchmark::State& state, bool wav) {
    const auto out = tavik_bench::mlt_work_dir() / (wav ? "ours.wav" : "ours.opus");
    for (auto _ : state) {
        auto done = tavik::commands::audio_export::export_source_audio(tavik_bench::mlt_runtime(), source(), out, wav);
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            break;
        }
    }
}

// melt on the one-clip graph's own dump, with the export's audio settings.
void melt_with(benchmark::State& state, bool wav) {
    const auto dump = tavik_bench::mlt_work_dir() / (wav ? "wav.mlt" : "opus.mlt");
    {
        auto spec = tavik::mlt_engine::build_source_timeline_spec_at_rate(source(), source().media_info.fps);
        if (!spec) {
            state.SkipWithError("no spec");
            return;
        }
        if (!wav) spec->audio_sample_rate = 48000;
        auto graph = tavik::mlt::timeline::CompiledTimeline::compile(tavik_bench::mlt_runtime(), *spec);
        if (!graph || !graph->write_mlt_xml(dump)) {
            state.SkipWithError("no dump");
            return;
        }
    }
    const auto out = tavik_bench::mlt_work_dir() / (wav ? "melt.wav" : "melt.opus");
    const std::string audio = wav ? "f=wav acodec=pcm_s16le channels=2"
                                  : "f=opus acodec=libopus channels=1 ar=48000 ab=32k strict=experimental";
    // With sanitizers, melt loads our module only with the runtime preloaded.
    const std::string command = TAVIK_PEER_ENV "melt -quiet '" + dump.string() + "' -consumer 'avformat:" +
                                out.string() +
                                "' vn=1 real_time=-1 terminate_on_pause=1 " + audio + " > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("melt failed");
            break;
        }
    }
}

void BM_wav_export(benchmark::State& state) { export_with(state, true); }
void BM_melt_wav(benchmark::State& state) { melt_with(state, true); }
void BM_opus_export(benchmark::State& state) { export_with(state, false); }
void BM_melt_opus(benchmark::State& state) { melt_with(state, false); }

BENCHMARK(BM_ffmpeg_decode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_live_waveform)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_peak_file_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_wav_export)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_wav)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_opus_export)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_opus)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_live_waveform", "BM_ffmpeg_decode", "live waveform / ffmpeg 16 kHz mono decode (10 min)", 1.5},
         {"BM_peak_file_read", "BM_live_waveform", "peak-file read / live waveform (10 min)", 0.01},
         {"BM_melt_wav", "BM_wav_export", "WAV export speed / melt's on the dump (target >= 1.0)"},
         {"BM_melt_opus", "BM_opus_export", "Opus export speed / melt's on the dump (target >= 1.0)"}});
}
