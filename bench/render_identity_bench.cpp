// The render identity context of a 10,000-clip project (its JSON written
// once and absorbed into the base hasher) against nlohmann's dump of the same
// project plus BLAKE3; and a second identity inside the 100 ms memo against
// the first one of a fresh context.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/frame_cache/render_identity.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "ratio_report.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

namespace {

namespace d = tavik::preview::descriptor;
using tavik::mlt_engine::MltRenderIdentityContext;

struct Project {
    std::vector<tavik::types::Sequence> sequences;
    std::vector<tavik::types::MediaItem> media;
    std::filesystem::path file;
};

const Project& project() {
    static const Project p = [] {
        Project out;
        out.file = std::filesystem::temp_directory_path() / ("render-identity-bench-" + tavik::utils::Uuid::v4().to_simple_string());
        std::ofstream(out.file, std::ios::binary) << std::string(300'000, 'v');
        for (int m = 0; m < 100; ++m) {
            tavik::types::MediaItem item;
            item.id = tavik::utils::Uuid::v4();
            item.file_path = out.file.string();
            item.file_name = "clip.mov";
            out.media.push_back(item);
        }
        tavik::types::Sequence s;
        s.id = tavik::utils::Uuid::v4();
        s.fps = 30;
        tavik::types::Track track;
        for (int i = 0; i < 10'000; ++i) {
            tavik::types::clip::Clip clip;
            clip.id = tavik::utils::Uuid::v4();
            clip.media_ref = out.media[static_cast<std::size_t>(i % 100)].id;
            clip.timeline_in = {i, 1};
            clip.timeline_out = {i + 1, 1};
            clip.speed = tavik::types::Static<double>{1.0};
            clip.opacity = tavik::types::Static<double>{1.0};
            clip.audio_volume = tavik::types::Static<double>{1.0};
            track.clips.emplace_back(clip);
        }
        s.tracks.push_back(track);
        out.sequences.push_back(s);
        return out;
    }();
    return p;
}

d::FrameDescriptor showing_first_media() {
    d::FrameDescriptor f;
    d::MediaLayerSpec layer;
    layer.media_ref = project().media[0].id;
    f.layers.emplace_back(layer);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    project();
    benchmark::RegisterBenchmark("identity_context_new", [](benchmark::State& state) {
        for (auto _ : state) {
            auto context = MltRenderIdentityContext::create(project().sequences, project().media, false, true);
            if (!context) std::abort();
            benchmark::DoNotOptimize(context->media_paths().size());
        }
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("nlohmann_dump_then_blake3", [](benchmark::State& state) {
        for (auto _ : state) {
            // The copies are part of both sides: the context takes its own.
            auto sequences = project().sequences;
            auto media = project().media;
            nlohmann::json pair = nlohmann::json::array({*tavik::json::to_value(sequences), *tavik::json::to_value(media)});
            benchmark::DoNotOptimize(tavik::utils::blake3(pair.dump()));
        }
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("identity_for_within_memo", [](benchmark::State& state) {
        auto context = *MltRenderIdentityContext::create(project().sequences, project().media, false, true);
        const auto frame = showing_first_media();
        (void)context.identity_for(frame);
        for (auto _ : state) benchmark::DoNotOptimize(context.identity_for(frame));
    })->Unit(benchmark::kMicrosecond)->MinTime(0.05);
    benchmark::RegisterBenchmark("identity_for_first", [](benchmark::State& state) {
        const auto frame = showing_first_media();
        const auto fresh = *MltRenderIdentityContext::create(project().sequences, project().media, false, true);
        for (auto _ : state) {
            state.PauseTiming();
            auto context = fresh;
            state.ResumeTiming();
            benchmark::DoNotOptimize(context.identity_for(frame));
        }
    })->Unit(benchmark::kMicrosecond)->MinTime(0.5);
    const int rc = tavik::bench::run_with_ratios(
        argc, argv,
        {{"identity_context_new", "nlohmann_dump_then_blake3", "context / dump + BLAKE3 (10,000 clips)", 1.2},
         {"identity_for_within_memo", "identity_for_first", "second identity_for within 100 ms / first", 0.1}});
    std::filesystem::remove(project().file);
    return rc;
}
