// A rebind of one file on a 10,000-entry media bin index (a transaction:
// both locks, read, check, re-key, durable atomic write) against nlohmann's
// parse plus dump of the same file, in the same run.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "persistence/media/media_bin_index.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace bin = tavik::commands::project::media_bin_index;

const fs::path& project_root() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / ("tavik-rebind-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(r / ".tavik");
        bin::BinIndex index{1, true, {}};
        for (int i = 0; i < 10000; ++i) {
            index.entries["project:bin " + std::to_string(i / 100) + "/clip " + std::to_string(i) + ".mov"] = {
                tavik::utils::Uuid::v4(), i % 3 == 0 ? std::optional<std::string>("Take " + std::to_string(i))
                                                     : std::nullopt};
        }
        (void)bin::write_index_file(bin::index_path(r), index);
        return r;
    }();
    return root;
}

void BM_Rebind(benchmark::State& state) {
    const fs::path& root = project_root();
    const fs::path a = root / "bin 7" / "clip 700.mov";
    const fs::path b = root / "bin 7" / "clip 700 moved.mov";
    bool forward = true;
    for (auto _ : state) {
        auto rebound = forward ? bin::rebind(root, a, b) : bin::rebind(root, b, a);
        forward = !forward;
        if (!rebound) {
            state.SkipWithError(rebound.error().to_string().c_str());
            break;
        }
    }
}
BENCHMARK(BM_Rebind)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NlohmannParseDump(benchmark::State& state) {
    std::ifstream in(bin::index_path(project_root()), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (auto _ : state) {
        const nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value.dump(2));
    }
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_Rebind", "BM_NlohmannParseDump", "rebind transaction / nlohmann parse+dump"}});
    std::error_code ignored;
    fs::remove_all(project_root(), ignored);
    return status;
}
