// The content hash that names every transferred file, read in 1 MiB blocks,
// against b3sum on one thread over the same 1 GiB file (its throughput is
// the floor: the ratio of times should stay at or under 1/0.9); and a second
// media-pass look at unchanged files, which must hash nothing.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "noise_file.hpp"
#include "collab/media/paths.hpp"
#include "persistence/sync/project_sync_media.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

const fs::path& hash_bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-hash-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// 1 GiB of bytes that do not repeat in short runs, written once.
const fs::path& gib_file() {
    static const fs::path path = [] {
        fs::path p = hash_bench_dir() / "one-gib.bin";
        tavik_bench::write_noise_file(p, kGiB);
        return p;
    }();
    return path;
}

std::string b3sum_digest(const fs::path& path) {
    const std::string command = "b3sum --num-threads 1 --no-names '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void BM_FileContentHash(benchmark::State& state) {
    const fs::path& path = gib_file();
    const std::string expected = b3sum_digest(path);
    for (auto _ : state) {
        auto digest = tavik::commands::collab_media::file_content_hash(path);
        if (!digest || *digest != expected) {
            state.SkipWithError("file_content_hash differs from b3sum");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_FileContentHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_B3sumOneThread(benchmark::State& state) {
    const fs::path& path = gib_file();
    for (auto _ : state) {
        if (b3sum_digest(path).size() != 64) {
            state.SkipWithError("b3sum did not answer a digest");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_B3sumOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 200 files of 64 KiB seen once before: the pass's look at them reads
// their size and time only.
void BM_SecondPassOverUnchangedFiles(benchmark::State& state) {
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
        files.push_back(hash_bench_dir() / ("f" + std::to_string(i)));
        std::ofstream(files.back(), std::ios::binary) << std::string(64 * 1024, static_cast<char>('a' + i % 26));
    }
    namespace media = tavik::commands::project::project_sync_media;
    for (const auto& f : files) (void)media::local_media(f);
    const std::uint64_t before = media::content_hashes_computed();
    for (auto _ : state) {
        for (const auto& f : files) benchmark::DoNotOptimize(media::local_media(f));
    }
    if (media::content_hashes_computed() != before) state.SkipWithError("an unchanged file was hashed again");
    state.counters["hashed"] = static_cast<double>(media::content_hashes_computed() - before);
}
BENCHMARK(BM_SecondPassOverUnchangedFiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first look at the same files: every one hashed.
void BM_FirstPassOverNewFiles(benchmark::State& state) {
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
        files.push_back(hash_bench_dir() / ("g" + std::to_string(i)));
        std::ofstream(files.back(), std::ios::binary) << std::string(64 * 1024, static_cast<char>('a' + i % 26));
    }
    for (auto _ : state) {
        for (const auto& f : files) benchmark::DoNotOptimize(tavik::commands::collab_media::file_content_hash(f));
    }
}
BENCHMARK(BM_FirstPassOverNewFiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_FileContentHash", "BM_B3sumOneThread", "file_content_hash / b3sum --num-threads 1 (1 GiB)", 1.0 / 0.9},
         {"BM_SecondPassOverUnchangedFiles", "BM_FirstPassOverNewFiles", "unchanged files / new files (200 x 64 KiB)"}});
    std::error_code ignored;
    fs::remove_all(hash_bench_dir(), ignored);
    return status;
}
