// The project folder scan of a 10,000-entry tree (100 folders of 100 files,
// labelled through the media bin index) against `find -printf '%y %s %p\n'`
// listing the same tree, in the same run; the walk alone is measured too.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/project/scan.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace scan = tavik::commands::project::scan;

const fs::path& tree_root() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / ("tavik-scan-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(r / ".tavik");
        std::ofstream(r / ".tavik" / "project.tavik") << "project {}\n";
        for (int folder = 0; folder < 100; ++folder) {
            const fs::path dir = r / ("bin " + std::to_string(folder));
            fs::create_directories(dir);
            for (int file = 0; file < 99; ++file) {
                std::ofstream(dir / ("clip " + std::to_string(file) + ".mov")) << "frame data " << file;
            }
        }
        return r;
    }();
    return root;
}

void BM_ScanProjectDirectory(benchmark::State& state) {
    const fs::path& root = tree_root();
    for (auto _ : state) {
        auto tree = scan::scan_root_with_seeds(root, {});
        if (!tree) {
            state.SkipWithError(tree.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(tree->size);
    }
}
BENCHMARK(BM_ScanProjectDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDirEntries(benchmark::State& state) {
    const fs::path& root = tree_root();
    for (auto _ : state) {
        auto entries = scan::read_dir_entries(root, root);
        if (!entries) {
            state.SkipWithError(entries.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(entries->size());
    }
}
BENCHMARK(BM_ReadDirEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
    const std::string command = "find '" + tree_root().string() + "' -printf '%y %s %p\\n'";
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
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_ScanProjectDirectory", "BM_FindPrintf", "scan with bin labels / find -printf"},
         {"BM_ReadDirEntries", "BM_FindPrintf", "walk alone / find -printf"}});
    std::error_code ignored;
    fs::remove_all(tree_root(), ignored);
    return status;
}
