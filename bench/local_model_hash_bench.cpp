// Hashing a model file with the inventory's hash_file (1 MiB reads, the
// cancel flag around each, identity compared before and after) against
// sha256sum on the same 1 GiB file. Target: at most 1.1 times sha256sum.
// Without sha256sum the reference is skipped and no ratio is printed.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "local_models/inventory.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileBytes = 1ULL << 30;

const fs::path& model_file() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("tavik-hash-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(dir);
        const fs::path p = dir / "model.safetensors";
        // Real blocks, not a sparse file: the disk and page cache are part of
        // what both sides pay.
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761U) >> 13);
        for (std::uint64_t written = 0; fd >= 0 && written < kFileBytes; written += block.size()) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        }
        if (fd >= 0) ::close(fd);
        return p;
    }();
    return path;
}

std::string sha256sum_of(const fs::path& p) {
    std::string out;
    const std::string command = "sha256sum '" + p.string() + "' 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out.size() >= 64 ? out.substr(0, 64) : std::string();
}

void BM_HashFile(benchmark::State& state) {
    const fs::path& p = model_file();
    std::atomic<bool> cancel{false};
    auto first = tavik::local_models::hash_file(p, kFileBytes, cancel);
    if (!first) {
        state.SkipWithError(first.error().text.c_str());
        return;
    }
    const std::string reference = sha256sum_of(p);
    if (!reference.empty() && reference != first->sha256) {
        state.SkipWithError("hash_file and sha256sum disagree");
        return;
    }
    for (auto _ : state) {
        auto r = tavik::local_models::hash_file(p, kFileBytes, cancel);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Sha256sum(benchmark::State& state) {
    const fs::path& p = model_file();
    if (sha256sum_of(p).empty()) {
        state.SkipWithError("sha256sum is not installed");
        return;
    }
    for (auto _ : state) {
        auto digest = sha256sum_of(p);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_HashFile", "BM_Sha256sum", "hash_file / sha256sum on 1 GiB", 1.1}}, 5, [] {
            std::error_code ignored;
            fs::remove_all(model_file().parent_path(), ignored);
        });
    return status;
}
