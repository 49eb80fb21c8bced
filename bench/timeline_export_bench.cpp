// Export throughput: a 60 s 1080p timeline of three tracks (picture and
// sound transitions, module colour and vignette filters, a picture in
// picture) encoded to H.264 by CompiledTimeline::export_to, against melt
// encoding the graph's own MLT XML dump with the same encoder options and
// thread count, in the same run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace {

using namespace tavik::mlt;
using namespace tavik::mlt::timeline;

constexpr int kThreads = 4;

// 12 s of 1080p25 picture with a tone.
const std::string& source() {
    static const std::string path = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "source.mp4").string();
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=12 "
            "-f lavfi -i sine=frequency=440:duration=12 -c:v libx264 -preset veryfast -g 25 "
            "-pix_fmt yuv420p -c:a aac -shortest '" + file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the source\n");
        return file;
    }();
    return path;
}

ClipSpec media(std::uint32_t start, std::uint32_t duration, std::uint32_t in) {
    ClipSpec clip;
    clip.source = clip_source::MediaFile{source()};
    clip.timeline_start = start;
    clip.duration = duration;
    clip.source_in = in;
    return clip;
}

// 1,500 frames: seven overlapping clips with dissolves and sound mixes on
// the main track, a graded picture in picture above it, and a sound bed.
TimelineSpec sixty_seconds() {
    TimelineSpec spec;
    spec.profile = tavik_bench::profile_1080p();
    TrackSpec main;
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::uint32_t start = i * 215;
        ClipSpec clip = media(start, i == 6 ? 1500 - start : 240, i * 5);
        video_filter::BasicColor colour;
        colour.saturation = 0.8;
        colour.contrast = 1.1;
        clip.video_filters.push_back(colour);
        main.clips.push_back(std::move(clip));
        if (i > 0) main.transitions.push_back({i - 1, 25, std::uint8_t{0}, TransitionAudioMode::EqualPowerMix});
    }
    TrackSpec inset;
    inset.kind = TrackKind::VideoOnly;
    for (std::uint32_t i = 0; i < 6; ++i) {
        ClipSpec clip = media(i * 250, 250, 10);
        VideoTransformSpec placed;
        placed.source_width = 1920;
        placed.source_height = 1080;
        placed.scale_x = 0.35;
        placed.scale_y = 0.35;
        placed.translate_x = 500;
        placed.translate_y = -250;
        clip.transform = placed;
        video_filter::Vignette vignette;
        vignette.amount = 0.6;
        clip.video_filters.push_back(vignette);
        inset.clips.push_back(std::move(clip));
    }
    TrackSpec bed;
    bed.kind = TrackKind::AudioOnly;
    bed.gain = 0.5;
    for (std::uint32_t i = 0; i < 6; ++i) bed.clips.push_back(media(i * 250, 250, 0));
    spec.tracks = {main, inset, bed};
    return spec;
}

ExportOptions options() {
    ExportOptions o;
    o.video_codec = "libx264";
    o.preset = "veryfast";
    o.crf = 23;
    o.pixel_format = "yuv420p";
    o.threads = kThreads;
    o.timeout = std::chrono::minutes(30);
    return o;
}

void BM_export_to(benchmark::State& state) {
    auto graph = CompiledTimeline::compile_for_export(tavik_bench::mlt_runtime(), sixty_seconds(), std::nullopt);
    if (!graph) {
        state.SkipWithError(graph.error().message().c_str());
        return;
    }
    const auto out = tavik_bench::mlt_work_dir() / "export.mp4";
    for (auto _ : state) {
        auto done = graph->export_to(out, options());
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            break;
        }
    }
}

// melt on the graph's own dump with the consumer properties export_to sets.
void BM_melt_on_dump(benchmark::State& state) {
    const auto dump = tavik_bench::mlt_work_dir() / "graph.mlt";
    {
        auto graph = CompiledTimeline::compile_for_export(tavik_bench::mlt_runtime(), sixty_seconds(), std::nullopt);
        if (!graph || !graph->write_mlt_xml(dump)) {
            state.SkipWithError("no dump");
            return;
        }
    }
    const auto out = tavik_bench::mlt_work_dir() / "melt.mp4";
    // With sanitizers, melt loads our module only with the runtime preloaded.
    const std::string command = TAVIK_PEER_ENV "melt -quiet '" + dump.string() + "' -consumer 'avformat:" +
                                out.string() +
                                "' progressive=1 top_field_first=0 f=mp4 vcodec=libx264 pix_fmt=yuv420p "
                                "preset=veryfast crf=23 real_time=-" + std::to_string(kThreads) +
                                " terminate_on_pause=1 ar=48000 acodec=aac > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("melt failed");
            break;
        }
    }
}

BENCHMARK(BM_export_to)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_on_dump)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_melt_on_dump", "BM_export_to",
          "export speed / melt's on the graph's dump (60 s 1080p, libx264, 4 threads; target >= 1.0)"}});
}
