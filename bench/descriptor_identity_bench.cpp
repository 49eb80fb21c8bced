// Building a program frame's descriptor on a 10,000-clip sequence (one clip
// per video track, all showing) and taking its identity, against the BLAKE3
// frame cache key of the same descriptor: the identity exists so that hot
// frames are found without the key.

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/descriptor_builder.hpp"
#include "preview/descriptor/identity.hpp"
#include "ratio_report.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace {

namespace d = tavik::preview::descriptor;
namespace types = tavik::types;

constexpr int kClips = 10'000;

const types::Sequence& sequence() {
    static const types::Sequence s = [] {
        types::Sequence out;
        out.id = tavik::utils::Uuid::v4();
        out.width = 1920;
        out.height = 1080;
        out.fps = 29.97;
        for (int i = 0; i < kClips; ++i) {
            types::clip::Clip clip;
            clip.id = tavik::utils::Uuid::v4();
            clip.media_ref = tavik::utils::Uuid{};
            clip.timeline_in = {0, 1};
            clip.timeline_out = {60, 1};
            clip.source_out = {60, 1};
            clip.speed = types::Static<double>{1.0};
            clip.opacity = types::Static<double>{0.5 + (i % 50) / 100.0};
            clip.spatial.rotation = types::Static<double>{double(i % 360)};
            types::Track track;
            track.clips.emplace_back(std::move(clip));
            out.tracks.push_back(std::move(track));
        }
        return out;
    }();
    return s;
}

const std::vector<types::MediaItem>& media() {
    static const std::vector<types::MediaItem> items = [] {
        types::MediaItem m;
        m.file_path = "/media/a.mov";
        m.media_info.duration = 60;
        return std::vector<types::MediaItem>{m};
    }();
    return items;
}

const d::FrameDescriptor& built() {
    static const d::FrameDescriptor f = *d::build_descriptor_with_options(
        sequence(), {&sequence(), 1}, media(), 3, d::QualityHint::Scrub, 12.5, true);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    built();
    benchmark::RegisterBenchmark("build_and_identity", [](benchmark::State& state) {
        for (auto _ : state) {
            auto f = d::build_descriptor_with_options(sequence(), {&sequence(), 1}, media(), 3, d::QualityHint::Scrub,
                                                      12.5, true);
            if (!f) std::abort();
            benchmark::DoNotOptimize(f->content_hash);
        }
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("identity", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(d::identity::compute(built()));
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("blake3_key", [](benchmark::State& state) {
        for (auto _ : state) {
            auto key = tavik::mlt_engine::MltFrameCacheKey::from_descriptor_at_size(built(), 0, {}, 7, {}, 1920, 1080);
            if (!key) std::abort();
            benchmark::DoNotOptimize(key->digest());
        }
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"build_and_identity", "blake3_key", "descriptor build + identity / BLAKE3 key (10,000 clips)"},
         {"identity", "blake3_key", "identity / BLAKE3 key of the same descriptor"}});
}
