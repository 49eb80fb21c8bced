// A playback frame cache's memory lookup (the epoch check, the domain's
// frame-cache lock with its retry budget of 2 ms, the memory tier) against
// an unordered_map find plus a shared_ptr copy of the same frames: the
// playback thread asks it on every tick.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "preview/monitors/program/playback/cache/domain_bridge.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "ratio_report.hpp"
#include "state/app/app_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = tavik::commands::metal_preview::program::playback::cache;
using tavik::mlt_engine::MltFrameCacheKey;
using Frame = tavik::mlt::timeline::BgraFrame;

constexpr int kFrames = 120;

std::shared_ptr<const Frame> small_frame() {
    Frame frame;
    frame.width = 4;
    frame.height = 4;
    frame.stride = 16;
    frame.bytes.buffer().assign(64, 7);
    return std::make_shared<const Frame>(std::move(frame));
}

MltFrameCacheKey key_of(std::uint32_t n) {
    tavik::utils::Digest32 digest{};
    for (int i = 0; i < 4; ++i) digest[i] = static_cast<std::uint8_t>(n >> (8 * i));
    digest[31] = 0x5A;
    return MltFrameCacheKey(digest);
}

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-lookup-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

void playback_lookup_hit(benchmark::State& state) {
    auto frames = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
        std::in_place, "mlt_frame_cache", scratch(), std::uint64_t{1} << 30, std::uint64_t{1} << 20);
    tavik::state::app::AppState app_state(tavik::types::ProjectState{}, 1, std::move(frames));
    const std::uint64_t epoch = app_state.cache.generation();
    const std::uint64_t revision = app_state.cache.sequence_version();
    for (int k = 0; k < kFrames; ++k) {
        if (!app_state.cache.store_mlt_frame_memory_if_epoch(epoch, revision, key_of(k), small_frame())) std::abort();
    }
    std::uint32_t k = 0;
    for (auto _ : state) {
        auto found = pc::lookup_frame_memory_within(app_state, epoch, revision, key_of(k++ % kFrames),
                                                    std::chrono::milliseconds(2));
        if (found.kind != pc::PlaybackLookup::Kind::Hit) state.SkipWithError("not a hit");
        benchmark::DoNotOptimize(found);
    }
}

void map_find_shared_copy(benchmark::State& state) {
    std::unordered_map<MltFrameCacheKey, std::shared_ptr<const Frame>> map;
    for (int k = 0; k < kFrames; ++k) map.emplace(key_of(k), small_frame());
    std::uint32_t k = 0;
    for (auto _ : state) {
        auto it = map.find(key_of(k++ % kFrames));
        std::shared_ptr<const Frame> frame = it->second;
        benchmark::DoNotOptimize(frame);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("playback_lookup_hit", playback_lookup_hit)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("map_find_shared_copy", map_find_shared_copy)->Unit(benchmark::kNanosecond);
    const int rc = tavik::bench::run_with_ratios(
        argc, argv,
        {{"playback_lookup_hit", "map_find_shared_copy",
          "playback lookup hit / unordered_map find + shared_ptr copy (a hit must stay far under 2 ms)", 0}});
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return rc;
}
