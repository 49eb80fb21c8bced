// The frame cache key of a 20-layer descriptor (its compact JSON streamed
// into BLAKE3 after the fixed prefix) against BLAKE3 of the same JSON text
// already written.

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "ratio_report.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace {

namespace d = tavik::preview::descriptor;

const d::FrameDescriptor& descriptor() {
    static const d::FrameDescriptor f = [] {
        d::FrameDescriptor out;
        out.sequence_id = tavik::utils::Uuid::v4();
        out.time_ticks = 1'234'000;
        out.edit_version = 42;
        out.canvas = {1920, 1080, 30000, 1001};
        for (int i = 0; i < 20; ++i) {
            if (i % 2 == 0) {
                d::MediaLayerSpec media;
                media.clip_id = tavik::utils::Uuid::v4();
                media.media_ref = tavik::utils::Uuid::v4();
                media.source_time = tavik::types::Time{i * 1001, 30000};
                media.z_order = static_cast<std::uint32_t>(i);
                out.layers.emplace_back(media);
            } else {
                d::TextLayerSpec text;
                text.clip_id = tavik::utils::Uuid::v4();
                text.content = "Layer " + std::to_string(i) + " title text";
                text.font_family = "Inter";
                text.font_size_px = 64;
                text.z_order = static_cast<std::uint32_t>(i);
                out.layers.emplace_back(text);
            }
        }
        return out;
    }();
    return f;
}

const std::string& written_text() {
    static const std::string text = *tavik::json::to_text(d::FrameDescriptorKeyForm{descriptor()});
    return text;
}

const tavik::mlt_engine::CacheNamespace kNamespace{};
const tavik::mlt_engine::RenderIdentity kIdentity{};

}  // namespace

int main(int argc, char** argv) {
    descriptor();
    written_text();
    benchmark::RegisterBenchmark("frame_cache_key", [](benchmark::State& state) {
        for (auto _ : state) {
            auto key = tavik::mlt_engine::MltFrameCacheKey::from_descriptor_at_size(descriptor(), 0, kNamespace, 7,
                                                                                   kIdentity, 1920, 1080);
            if (!key) std::abort();
            benchmark::DoNotOptimize(key->digest());
        }
    })->Unit(benchmark::kMicrosecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("blake3_of_written_json", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(tavik::utils::blake3(written_text()));
    })->Unit(benchmark::kMicrosecond)->MinTime(1.0);
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"frame_cache_key", "blake3_of_written_json", "key / BLAKE3 of the written JSON (20 layers)", 1.3}});
}
