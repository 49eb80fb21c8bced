// The published-file hash (SHA-256 and size in one 1 MiB buffer) against
// sha256sum over the same 2 GiB file: the ratio of times should stay at or
// under 1/0.9. Peak resident memory is printed after the run and must not
// grow with the file. TAVIK_BENCH_HASH_MIB sets another size.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "noise_file.hpp"
#include "commands/published_file_authority.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t hashed_bytes() {
    if (const char* mib = std::getenv("TAVIK_BENCH_HASH_MIB"); mib != nullptr && *mib != '\0') {
        return std::strtoull(mib, nullptr, 10) << 20;
    }
    return std::uint64_t{2} << 30;
}

const fs::path& published_hash_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-published-hash-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Bytes that do not repeat in short runs, written once.
const fs::path& published_file() {
    static const fs::path path = [] {
        fs::path p = published_hash_dir() / "published.bin";
        tavik_bench::write_noise_file(p, hashed_bytes());
        return p;
    }();
    return path;
}

std::string sha256sum_digest(const fs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[160] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(line).substr(0, 64) : std::string();
}

void BM_PublishedFileHash(benchmark::State& state) {
    const fs::path& path = published_file();
    const std::string expected = sha256sum_digest(path);
    for (auto _ : state) {
        auto digest = tavik::commands::published_files::hash_file_blocking(path);
        if (!digest || digest->sha256 != expected || digest->size_bytes != hashed_bytes()) {
            state.SkipWithError("hash_file differs from sha256sum");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hashed_bytes()));
}
BENCHMARK(BM_PublishedFileHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sha256sum(benchmark::State& state) {
    const fs::path& path = published_file();
    for (auto _ : state) {
        if (sha256sum_digest(path).size() != 64) {
            state.SkipWithError("sha256sum did not answer a digest");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hashed_bytes()));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_PublishedFileHash", "BM_Sha256sum", "hash_file / sha256sum (2 GiB)", 1.0 / 0.9}}, [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
        });
    std::error_code ignored;
    fs::remove_all(published_hash_dir(), ignored);
    return status;
}
