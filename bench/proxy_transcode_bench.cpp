// Proxy transcode throughput: a 60 s 1080p30 source with sound rendered to
// its balanced proxy (480x270, 24 fps, constant-rate H.264 with AAC) through
// the proxy plan's graph, against melt encoding the graph's own MLT XML dump
// with the same consumer properties, in the same run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "mlt_engine/proxy_plan.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace {

namespace tl = tavik::mlt::timeline;
namespace mp = tavik::mlt_engine::proxy;

const std::string& source() {
    static const std::string path = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "proxy_source.mp4").string();
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 "
            "-f lavfi -i sine=frequency=440:duration=60 -c:v libx264 -preset veryfast -g 30 "
            "-pix_fmt yuv420p -c:a aac -shortest '" + file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the source\n");
        return file;
    }();
    return path;
}

tavik::types::MediaItem item() {
    tavik::types::MediaItem media;
    media.file_path = source();
    media.file_name = "proxy_source.mp4";
    media.media_info.width = 1920;
    media.media_info.height = 1080;
    media.media_info.fps = 30;
    media.media_info.duration = 60;
    media.media_info.has_audio = true;
    media.media_info.sample_rate = 48000;
    media.media_info.channels = 2;
    media.media_info.codec_video = "h264";
    media.media_info.codec_audio = "aac";
    return media;
}

std::unique_ptr<mp::MltProxyPlan> balanced_plan() {
    const auto media = item();
    const auto size = mp::proxy_dimensions(media, tavik::types::ProxyProfile::Balanced);
    auto plan = mp::MltProxyPlan::build_with_dimensions(media, tavik::types::ProxyProfile::Balanced, size.width,
                                                        size.height);
    if (!plan) return nullptr;
    return std::make_unique<mp::MltProxyPlan>(std::move(*plan));
}

std::expected<tl::CompiledTimeline, tavik::mlt::MltError> compile(const mp::MltProxyPlan& plan) {
    return plan.square_pixels ? tl::CompiledTimeline::compile_media_transcode(tavik_bench::mlt_runtime(), plan.spec)
                              : tl::CompiledTimeline::compile(tavik_bench::mlt_runtime(), plan.spec);
}

void BM_proxy_transcode(benchmark::State& state) {
    const auto plan = balanced_plan();
    if (!plan) {
        state.SkipWithError("no plan");
        return;
    }
    const auto out = tavik_bench::mlt_work_dir() / "proxy.mp4";
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    for (auto _ : state) {
        auto graph = compile(*plan);
        if (!graph) {
            state.SkipWithError(graph.error().message().c_str());
            break;
        }
        auto done = graph->export_targets_controlled({{out, &plan->options, std::nullopt}}, cancel, [](float) {});
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            break;
        }
    }
}

void BM_melt_on_dump(benchmark::State& state) {
    const auto plan = balanced_plan();
    const auto dump = tavik_bench::mlt_work_dir() / "proxy.mlt";
    {
        auto graph = plan ? compile(*plan) : std::unexpected(tavik::mlt::MltError::render_aborted());
        if (!graph || !graph->write_mlt_xml(dump)) {
            state.SkipWithError("no dump");
            return;
        }
    }
    const auto out = tavik_bench::mlt_work_dir() / "melt_proxy.mp4";
    // With sanitizers, melt loads our module only with the runtime preloaded.
    const std::string command =
        TAVIK_PEER_ENV "melt -quiet '" + dump.string() + "' -consumer 'avformat:" + out.string() +
        "' progressive=1 top_field_first=0 f=mp4 vcodec=libx264 pix_fmt=yuv420p color_range=tv vcolor_range=tv "
        "vprofile=high vb=3000k minrate=3000k maxrate=3000k bufsize=3000k g=12 x264-params=nal-hrd=cbr "
        "color_primaries=1 color_trc=1 movflags=+faststart real_time=-2 terminate_on_pause=1 ar=48000 acodec=aac "
        "ab=128k > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("melt failed");
            break;
        }
    }
}

BENCHMARK(BM_proxy_transcode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_on_dump)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    source();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_melt_on_dump", "BM_proxy_transcode",
          "proxy transcode speed / melt's on the graph's dump (balanced, 60 s 1080p30; target >= 1.0)"}});
}
