// The media copy of a workspace migration over a generated tree of about
// 1 GB (many small files in nested folders, a few large ones) against
// `cp -a` of the same tree, in the same run. TAVIK_BENCH_MIGRATION_MB sets
// the size (default 1024).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "persistence/convert/bulk_migration_copy.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path root =
        fs::temp_directory_path() / ("tavik-migration-copy-bench-" + tavik::utils::Uuid::v4().to_string());
    return root;
}

void write_file(const fs::path& path, std::size_t bytes) {
    static const std::string block(1 << 20, 'm');
    std::ofstream out(path, std::ios::binary);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Three quarters in four large files, the rest in 16 KiB files, 100 to a
// folder.
const fs::path& source_tree() {
    static const fs::path source = [] {
        const char* env = std::getenv("TAVIK_BENCH_MIGRATION_MB");
        const std::size_t total = static_cast<std::size_t>(env ? std::atol(env) : 1024) << 20;
        const fs::path root = scratch() / "source";
        fs::create_directories(root / ".tavik");
        for (int i = 0; i < 4; ++i) write_file(root / ("take " + std::to_string(i) + ".mov"), total * 3 / 16);
        const std::size_t small = 16 << 10;
        const std::size_t count = (total / 4) / small;
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path folder = root / "stills" / ("roll " + std::to_string(i / 1000)) / ("shot " + std::to_string(i / 100));
            if (i % 100 == 0) fs::create_directories(folder);
            write_file(folder / ("frame " + std::to_string(i) + ".png"), small);
        }
        return root;
    }();
    return source;
}

void BM_MigrationCopy(benchmark::State& state) {
    const fs::path& source = source_tree();
    const fs::path target = scratch() / "copy";
    for (auto _ : state) {
        auto copied = tavik::commands::project::copy_workspace_media(source, target);
        if (!copied) {
            state.SkipWithError(copied.error().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MigrationCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpArchive(benchmark::State& state) {
    const fs::path& source = source_tree();
    const fs::path target = scratch() / "cp";
    const std::string command = "cp -a '" + source.string() + "' '" + target.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp -a failed");
            break;
        }
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CpArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_MigrationCopy", "BM_CpArchive", "migration media copy / cp -a", 1.2}});
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return status;
}
