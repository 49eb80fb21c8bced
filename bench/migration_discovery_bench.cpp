// Discovery's walk over a generated tree of 100,000 entries (1,000 folders,
// a few legacy files, .git and node_modules folders to skip) against `find`
// with the same pruning and the same names, in the same run. Candidates are
// not loaded: this is the walk alone.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "persistence/convert/bulk_migration_discovery.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& tree_root() {
    static const fs::path root = [] {
        const fs::path r =
            fs::temp_directory_path() / ("tavik-discovery-bench-" + tavik::utils::Uuid::v4().to_string());
        for (int folder = 0; folder < 1000; ++folder) {
            const fs::path dir = r / ("disk " + std::to_string(folder / 50)) / ("shoot " + std::to_string(folder));
            fs::create_directories(dir);
            for (int file = 0; file < 95; ++file) {
                std::ofstream(dir / ("clip " + std::to_string(file) + ".mov")) << file;
            }
            if (folder % 10 == 0) std::ofstream(dir / "cut.tavik") << "project {}\n";
            if (folder % 100 == 0) {
                fs::create_directories(dir / ".git" / "objects");
                fs::create_directories(dir / "node_modules" / "pkg");
                std::ofstream(dir / "node_modules" / "pkg" / "ignored.tavik") << "";
            }
        }
        return r;
    }();
    return root;
}

void BM_DiscoveryWalk(benchmark::State& state) {
    const std::vector<fs::path> roots{tree_root()};
    for (auto _ : state) {
        auto found = tavik::commands::project::discover_paths(roots);
        if (!found) {
            state.SkipWithError(found.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(found->size());
    }
}
BENCHMARK(BM_DiscoveryWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPruned(benchmark::State& state) {
    const std::string command = "find '" + tree_root().string() +
                                "' -mindepth 1 -type d \\( -name .git -o -name node_modules -o -name .tavik -o -name "
                                "target \\) -prune -o -type f \\( -name '*.tavik' -o -name '*.tavikproj' \\) -print";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("find did not start");
            break;
        }
        char buffer[1 << 16];
        std::size_t bytes = 0;
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) bytes += n;
        if (::pclose(pipe) != 0) {
            state.SkipWithError("find failed");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_FindPruned)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_DiscoveryWalk", "BM_FindPruned", "discovery walk / find with the same pruning", 2.0}});
    std::error_code ignored;
    fs::remove_all(tree_root(), ignored);
    return status;
}
