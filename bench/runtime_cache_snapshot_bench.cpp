// Measuring a runtime cache root: a snapshot of a root holding 10,000 frame
// files in one leaf, against `find -printf '%s %T@'` listing the same tree.
// Both stat every file once; the snapshot also checks names, markers and
// locks, so the ratio should stay near one.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "runtime_cache/location.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "runtime_cache/sweep.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace rc = tavik::runtime_cache;

constexpr int kFrames = 10000;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("tavik-rc-bench-" + tavik::utils::Uuid::v4().to_string());
        const fs::path root = d / "tavik-runtime-cache";
        fs::create_directories(root / "graphics");
        std::ofstream(root / rc::kRootMarkerName) << rc::kRootMarkerContent;
        const fs::path leaf = root / "frames" / "1.0.0" / "frames-v3";
        fs::create_directories(leaf);
        std::ofstream(leaf / rc::kLeafMarkerName) << rc::kLeafMarkerContent;
        char name[80];
        for (int i = 0; i < kFrames; ++i) {
            std::snprintf(name, sizeof name, "%064x.sbgra", i);
            std::ofstream(leaf / name) << "frame";
        }
        return d;
    }();
    return dir;
}

void BM_Snapshot(benchmark::State& state) {
    auto places = rc::RuntimeCache::places_for(scratch_dir() / "tavik-runtime-cache");
    places.legacy.ps_program = "/bin/true";
    auto cache = rc::RuntimeCache::create(std::nullopt, places);
    for (auto _ : state) {
        auto snapshot = cache->snapshot_with(0, 0);
        if (!snapshot || snapshot->frames_bytes != 5u * kFrames) {
            state.SkipWithError("snapshot failed");
            break;
        }
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
    const std::string command = "find '" + (scratch_dir() / "tavik-runtime-cache").string() + "' -printf '%s %T@\\n'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("find failed");
            break;
        }
        char buffer[65536];
        std::size_t total = 0;
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) total += n;
        if (::pclose(pipe) != 0 || total == 0) {
            state.SkipWithError("find failed");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_Snapshot", "BM_FindPrintf", "snapshot_with / find -printf over 10,000 frame files"}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}
