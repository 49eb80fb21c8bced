// Orientation on one 1080p frame against avfilter.transpose, and the audio
// fade over one second of 48 kHz stereo against avfilter.afade, each in the
// same graph shape: one producer, one filter.

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

void BM_orientation(benchmark::State& state) {
    const char* properties[] = {"source_width", "1920", "source_height", "1080", "rotation", "90", nullptr};
    tavik::bench::run_filter(state, "tavik.orientation", properties);
}

void BM_transpose(benchmark::State& state) {
    const char* properties[] = {"av.dir", "clock", nullptr};
    tavik::bench::run_filter(state, "avfilter.transpose", properties);
}

void BM_audio_fade(benchmark::State& state) {
    const char* properties[] = {"duration", "25", "curve", "2", nullptr};
    tavik::bench::run_audio_filter(state, "tavik.audio_fade", properties);
}

void BM_afade(benchmark::State& state) {
    const char* properties[] = {"av.t", "in", "av.d", "1", "av.curve", "qsin", nullptr};
    tavik::bench::run_audio_filter(state, "avfilter.afade", properties);
}

BENCHMARK(BM_orientation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transpose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_audio_fade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_afade)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_orientation", "BM_transpose", "orientation / avfilter.transpose per 1080p frame", 1.0},
         {"BM_audio_fade", "BM_afade", "audio fade / avfilter.afade per second of 48 kHz stereo", 1.0}});
}
