// The compiled timeline's two hot paths against MLT itself in the same run:
// compiling 1,000- and 10,000-clip contracts against MLT's xml producer
// loading the dumps of the same graphs, and one 1080p frame through
// render_bgra_frame_at_size against the bare seek, get_frame and get_image
// calls on the same graph.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace {

using namespace tavik::mlt;
using namespace tavik::mlt::timeline;

const std::string& clip_1080p() {
    static const std::string path = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "clip.mp4").string();
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=4 "
            "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p '" + file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

// Clips of one file on a video-only track, every other one a colour clip,
// each placed by the compositor.
TimelineSpec many_clips(std::uint32_t count) {
    TimelineSpec spec;
    spec.profile = tavik_bench::profile_1080p();
    TrackSpec track;
    track.kind = TrackKind::VideoOnly;
    for (std::uint32_t i = 0; i < count; ++i) {
        ClipSpec clip;
        if (i % 2 == 0) {
            clip.source = clip_source::MediaFile{clip_1080p()};
        } else {
            clip.source = clip_source::Color{"#336699"};
        }
        clip.timeline_start = i * 2;
        clip.duration = 2;
        clip.source_in = i % 50;
        VideoTransformSpec placed;
        placed.source_width = 1920;
        placed.source_height = 1080;
        placed.scale_x = 0.5;
        clip.transform = placed;
        track.clips.push_back(std::move(clip));
    }
    spec.tracks.push_back(std::move(track));
    return spec;
}

void compile(benchmark::State& state, std::uint32_t count) {
    const TimelineSpec spec = many_clips(count);
    for (auto _ : state) {
        auto graph = CompiledTimeline::compile(tavik_bench::mlt_runtime(), spec);
        if (!graph) {
            state.SkipWithError(graph.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(graph->duration());
    }
}

void xml_load(benchmark::State& state, std::uint32_t count) {
    const auto dump = tavik_bench::mlt_work_dir() / ("graph-" + std::to_string(count) + ".mlt");
    {
        auto graph = CompiledTimeline::compile(tavik_bench::mlt_runtime(), many_clips(count));
        if (!graph || !graph->write_mlt_xml(dump)) {
            state.SkipWithError("no dump");
            return;
        }
    }
    const MltApi& api = tavik_bench::mlt_runtime().api();
    const std::string text = tavik_bench::profile_1080p().mlt_text();
    for (auto _ : state) {
        MltProfile profile = api.mlt_profile_load_string(text.c_str());
        MltProducer loaded = api.mlt_factory_producer(profile, "xml", dump.c_str());
        if (loaded == nullptr) state.SkipWithError("xml producer failed");
        benchmark::DoNotOptimize(loaded);
        if (loaded != nullptr) api.mlt_producer_close(loaded);
        api.mlt_profile_close(profile);
    }
}

void BM_compile_1000(benchmark::State& state) { compile(state, 1000); }
void BM_xml_load_1000(benchmark::State& state) { xml_load(state, 1000); }
void BM_compile_10000(benchmark::State& state) { compile(state, 10000); }
void BM_xml_load_10000(benchmark::State& state) { xml_load(state, 10000); }

CompiledTimeline& frame_graph() {
    static CompiledTimeline graph = [] {
        TimelineSpec spec;
        spec.profile = tavik_bench::profile_1080p();
        TrackSpec track;
        ClipSpec clip;
        clip.source = clip_source::MediaFile{clip_1080p()};
        clip.duration = 100;
        track.clips.push_back(clip);
        spec.tracks.push_back(track);
        auto compiled = CompiledTimeline::compile(tavik_bench::mlt_runtime(), spec);
        if (!compiled) std::abort();
        return std::move(*compiled);
    }();
    return graph;
}

void BM_render_bgra_frame_at_size(benchmark::State& state) {
    CompiledTimeline& graph = frame_graph();
    std::uint32_t frame = 0;
    for (auto _ : state) {
        auto rendered = graph.render_bgra_frame_at_size(frame++ % 100, 1920, 1080);
        if (!rendered) {
            state.SkipWithError(rendered.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(rendered->bytes.bytes().data());
    }
}

// The bare MLT calls on the same graph: seek, get_frame, get_image in RGBA.
void BM_raw_get_image(benchmark::State& state) {
    CompiledTimeline& graph = frame_graph();
    const MltApi& api = tavik_bench::mlt_runtime().api();
    MltProducer producer = graph.graph().tractor_producer();
    MltService service = api.mlt_producer_service(producer);
    std::uint32_t frame = 0;
    for (auto _ : state) {
        api.mlt_producer_seek(producer, static_cast<MltPosition>(frame++ % 100));
        MltFrame mlt_frame = nullptr;
        api.mlt_service_get_frame(service, &mlt_frame, 0);
        std::uint8_t* image = nullptr;
        MltImageFormat format = kMltImageRgba;
        int width = 1920;
        int height = 1080;
        api.mlt_frame_get_image(mlt_frame, &image, &format, &width, &height, 0);
        benchmark::DoNotOptimize(image);
        api.mlt_frame_close(mlt_frame);
    }
}

BENCHMARK(BM_compile_1000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_xml_load_1000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_compile_10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_xml_load_10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_render_bgra_frame_at_size)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_raw_get_image)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_compile_1000", "BM_xml_load_1000", "compile 1,000 clips / MLT xml producer on the dump"},
         {"BM_compile_10000", "BM_xml_load_10000", "compile 10,000 clips / MLT xml producer on the dump"},
         {"BM_compile_10000", "BM_compile_1000", "compile 10,000 clips / compile 1,000 clips (linear: 10)"},
         {"BM_render_bgra_frame_at_size", "BM_raw_get_image",
          "render_bgra_frame_at_size 1080p / bare seek, get_frame and get_image"}});
}
