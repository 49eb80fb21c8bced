// The project hub's walk of a large project folder against the naive way of
// listing as much: 200,000 entries below the project, of which the hub's
// budget lets it list 5,000, against std::filesystem listing a folder of
// 5,000 entries, reading each one's own metadata once. Since the budget
// stops the walk, the hub should stay within twice the reference.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "commands/project_hub.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-hub-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// 200 folders of 1,000 empty files each, and the managed folder.
const fs::path& large_project() {
    static const fs::path root = [] {
        const fs::path r = scratch_dir() / "large";
        fs::create_directories(r / ".tavik" / "storage" / "Prompts");
        for (int folder = 0; folder < 200; ++folder) {
            const fs::path dir = r / ("shots-" + std::to_string(folder));
            fs::create_directories(dir);
            for (int file = 0; file < 1000; ++file) std::ofstream(dir / ("take-" + std::to_string(file) + ".mov"));
        }
        return r;
    }();
    return root;
}

const fs::path& flat_folder() {
    static const fs::path root = [] {
        const fs::path r = scratch_dir() / "flat";
        fs::create_directories(r);
        for (int file = 0; file < 5000; ++file) std::ofstream(r / ("take-" + std::to_string(file) + ".mov"));
        return r;
    }();
    return root;
}

void BM_ProjectHubTree(benchmark::State& state) {
    const fs::path& root = large_project();
    for (auto _ : state) {
        auto tree = tavik::commands::project_hub::hub_tree(root);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_ProjectHubTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListFiveThousandEntries(benchmark::State& state) {
    const fs::path& root = flat_folder();
    for (auto _ : state) {
        std::size_t listed = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            benchmark::DoNotOptimize(it->symlink_status(ec));
            benchmark::DoNotOptimize(it->path().filename().string());
            ++listed;
        }
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListFiveThousandEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_ProjectHubTree", "BM_ListFiveThousandEntries",
                      "hub tree of 200,000 entries / std::filesystem listing of 5,000", 2.0}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}
