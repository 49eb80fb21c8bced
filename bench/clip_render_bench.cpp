// A single-clip render: a 30 s 1080p30 clip with sound, planned the way the
// clip render command plans it (the bake freeze, its fixed H.264 / AAC
// settings, the export plan). Its encode of the graph it exports (loudness
// normalised when the plan says so) against melt encoding that graph's MLT
// XML dump with exactly the consumer properties the render sets; the whole
// render, with its loudness analysis, is reported beside it. Ratios of wall
// time (the inverse of the throughput ratio).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "export/clip_render/freeze_bake.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/export_loudness.hpp"
#include "ratio_report.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/timeline/export/consumer.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/export/request.hpp"

namespace {

namespace fs = std::filesystem;
namespace tl = tavik::mlt::timeline;
namespace ex = tavik::types::export_;
namespace mex = tavik::mlt_engine::export_;

constexpr std::int64_t kSeconds = 30;

const tavik::types::MediaItem& media() {
    static const tavik::types::MediaItem item = [] {
        const auto file = tavik_bench::mlt_work_dir() / "clip_source.mp4";
        const std::string arguments =
            "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(kSeconds) +
            " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kSeconds) +
            " -shortest -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac";
        if (!tavik::test::make_media_with_ffmpeg(file, arguments)) std::abort();
        auto probed = tavik::test::probe_media_item(file);
        if (!probed) std::abort();
        probed->id = tavik::utils::Uuid::v4();
        return *probed;
    }();
    return item;
}

// The plan the clip render command builds for the whole clip.
mex::MltExportPlan clip_plan(const fs::path& output) {
    const tavik::test::OneClip shape{.media = media().id, .width = 1920, .height = 1080, .fps = 30, .length = kSeconds};
    auto sequence = tavik::test::one_clip_sequence(shape);
    const std::vector<tavik::types::Sequence> sequences{sequence};
    const std::vector<tavik::types::MediaItem> items{media()};
    auto snapshot = ex::SequenceSnapshot::take(sequences, items, sequence.id, std::nullopt, std::nullopt);
    if (!snapshot) std::abort();
    auto frozen = tavik::commands::timeline_clip_render::freeze_bake(std::move(*snapshot), shape.clip, std::nullopt);
    if (!frozen) std::abort();
    ex::ExportRequest request{std::move(frozen->settings), output.string()};
    auto plan = mex::MltExportPlan::build(std::move(request), std::move(frozen->snapshot));
    if (!plan) {
        std::fprintf(stderr, "%s\n", plan.error().to_string().c_str());
        std::abort();
    }
    return std::move(*plan);
}

// Collects what the render gives the avformat consumer.
struct RecordingSink final : tl::ConsumerSink {
    std::map<std::string, std::string> properties;
    std::expected<void, tavik::mlt::MltError> set(std::string_view name, std::string_view text) override {
        properties[std::string(name)] = std::string(text);
        return {};
    }
    std::expected<void, tavik::mlt::MltError> set_int(std::string_view name, std::int32_t value) override {
        properties[std::string(name)] = std::to_string(value);
        return {};
    }
};

void BM_clip_render(benchmark::State& state) {
    const auto output = tavik_bench::mlt_work_dir() / "clip.mp4";
    for (auto _ : state) {
        auto rendered = mex::render_clip_plan(tavik_bench::mlt_runtime(), clip_plan(output), output);
        if (!rendered) state.SkipWithError(rendered.error().message().c_str());
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kSeconds * 30) * state.iterations(), benchmark::Counter::kIsRate);
}

// The graph the clip render exports: with the loudness target the plan
// carries, the normalised graph (its analysis runs here, untimed).
std::expected<tl::CompiledTimeline, tavik::mlt::MltError> rendered_graph(mex::MltExportPlan& plan) {
    if (!plan.loudness_target) {
        return tl::CompiledTimeline::compile_for_export(tavik_bench::mlt_runtime(), plan.spec, std::nullopt);
    }
    auto normalized = tavik::mlt_engine::export_loudness::compile_loudness_normalized_export_reported(
        tavik_bench::mlt_runtime(), plan.spec, plan.output_lut, plan.options, *plan.loudness_target,
        [] { return false; }, [](float) {});
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    return std::move(normalized->timeline);
}

// The encode alone: the graph the render exports, through the same export
// call, with its compile and loudness analysis outside the timing.
void BM_clip_encode(benchmark::State& state) {
    const auto output = tavik_bench::mlt_work_dir() / "encode.mp4";
    for (auto _ : state) {
        state.PauseTiming();
        auto plan = clip_plan(output);
        auto graph = rendered_graph(plan);
        state.ResumeTiming();
        if (!graph) {
            state.SkipWithError(graph.error().message().c_str());
            break;
        }
        auto exported = graph->export_controlled(output, plan.options, nullptr, [](float) {});
        if (!exported) state.SkipWithError(exported.error().message().c_str());
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kSeconds * 30) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_melt_clip(benchmark::State& state) {
    const auto xml = tavik_bench::mlt_work_dir() / "clip.mlt";
    const auto output = tavik_bench::mlt_work_dir() / "melt_clip.mp4";
    auto plan = clip_plan(output);
    RecordingSink sink;
    {
        auto graph = rendered_graph(plan);
        if (!graph || !graph->write_mlt_xml(xml) || !tl::configure_consumer(*graph, sink, plan.options)) {
            state.SkipWithError("could not dump the graph");
            return;
        }
    }
    std::string properties;
    for (const auto& [name, value] : sink.properties) {
        if (name == "target") continue;
        properties += " '" + name + "=" + value + "'";
    }
    // With sanitizers, melt loads our module only with the runtime preloaded.
    const std::string command = TAVIK_PEER_ENV "melt -silent '" + xml.string() + "' -consumer avformat:'" +
                                output.string() + "'" + properties + " > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("melt failed");
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kSeconds * 30) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_clip_render)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_clip_encode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_clip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    media();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_clip_encode", "BM_melt_clip", "clip render's encode / melt on its graph (time ratio = inverse throughput ratio)",
          1.0},
         {"BM_clip_render", "BM_melt_clip", "whole clip render, loudness analysis included / melt (reported)", 0}});
}
