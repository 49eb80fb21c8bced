// Trashing 1,000 files of a project in one operation (validation, slot
// folders, two synced manifest writes, no-replace moves, audit lines)
// against 1,000 plain renames of the same files, in the same run.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "persistence/trash/trash_storage.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace storage = tavik::commands::project::trash_storage;

constexpr int kFiles = 1000;

const fs::path& base() {
    static const fs::path dir = fs::temp_directory_path() / ("tavik-trash-bench-" + tavik::utils::Uuid::v4().to_string());
    return dir;
}

// A fresh project with `kFiles` small files in ten folders.
std::vector<fs::path> make_project(const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root / ".tavik");
    std::ofstream(root / ".tavik" / "project.tavik") << "project";
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = root / ("bin " + std::to_string(i % 10)) / ("clip " + std::to_string(i) + ".mov");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << i;
        files.push_back(file);
    }
    return files;
}

void BM_QuarantinePaths(benchmark::State& state) {
    const fs::path root = base() / "quarantine";
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<fs::path> files = make_project(root);
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        state.ResumeTiming();
        auto batch = storage::quarantine_paths(root, files, now);
        if (!batch) {
            state.SkipWithError(batch.error().to_string().c_str());
            break;
        }
    }
}
BENCHMARK(BM_QuarantinePaths)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRename(benchmark::State& state) {
    const fs::path root = base() / "rename";
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<fs::path> files = make_project(root);
        fs::create_directories(root / "moved");
        state.ResumeTiming();
        for (int i = 0; i < kFiles; ++i) {
            const fs::path to = root / "moved" / std::to_string(i);
            if (std::rename(files[i].c_str(), to.c_str()) != 0) {
                state.SkipWithError("rename failed");
                break;
            }
        }
    }
}
BENCHMARK(BM_PlainRename)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_QuarantinePaths", "BM_PlainRename", "quarantine_paths of 1,000 files / 1,000 renames"}});
    std::error_code ignored;
    fs::remove_all(base(), ignored);
    return status;
}
