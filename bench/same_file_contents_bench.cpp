// The byte comparison of two 256 MB files that differ in their last byte
// against `cmp -s` on the same files, in the same run (both read from the
// page cache after the first round).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/project/import_copy.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = std::size_t{256} << 20;

const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-compare-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xff);
        for (const char* name : {"a.bin", "b.bin"}) {
            std::ofstream out(d / name, std::ios::binary);
            for (std::size_t written = 0; written < kFileBytes; written += block.size()) out << block;
        }
        std::fstream last(d / "b.bin", std::ios::binary | std::ios::in | std::ios::out);
        last.seekp(static_cast<std::streamoff>(kFileBytes - 1));
        last.put('\x7f');
        return d;
    }();
    return dir;
}

void BM_SameFileContents(benchmark::State& state) {
    const fs::path a = folder() / "a.bin";
    const fs::path b = folder() / "b.bin";
    for (auto _ : state) {
        if (tavik::commands::project::import_copy::same_file_contents(a, b)) {
            state.SkipWithError("files compared equal");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFileBytes));
}
BENCHMARK(BM_SameFileContents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cmp(benchmark::State& state) {
    const std::string command = "cmp -s '" + (folder() / "a.bin").string() + "' '" + (folder() / "b.bin").string() + "'";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
            state.SkipWithError("cmp did not report a difference");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFileBytes));
}
BENCHMARK(BM_Cmp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status =
        tavik::bench::run_with_ratios(argc, argv, {{"BM_SameFileContents", "BM_Cmp", "same_file_contents / cmp -s"}});
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    return status;
}
