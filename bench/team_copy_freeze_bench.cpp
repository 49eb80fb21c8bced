// Freezing a generated 2 GiB video for a team copy (copied and hashed with
// SHA-256 in one pass of 1 MiB reads) against sha256sum reading the same
// file: the copy rides on the hash's single read, so the ratio of times
// should stay at or under 1.3. The file is written once with a fixed,
// non-repeating pattern (no holes), and every freeze must give sha256sum's
// digest and the whole length.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "persistence/team_copy/team_copy_media.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTwoGiB = 2ull * 1024 * 1024 * 1024;

const fs::path& freeze_bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-freeze-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// One 1 MiB block of xorshift bytes, each copy of it in the file offset by
// its index in the first eight bytes: quick to write, never a hole, no two
// blocks alike.
const fs::path& two_gib_video() {
    static const fs::path path = [] {
        fs::path p = freeze_bench_dir() / "render.mp4";
        std::ofstream out(p, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        for (std::uint64_t i = 0; i * block.size() < kTwoGiB; ++i) {
            for (int b = 0; b < 8; ++b) block[b] = static_cast<char>(i >> (8 * b));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return p;
    }();
    return path;
}

std::string sha256sum_digest(const fs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(line).substr(0, 64) : std::string();
}

const std::string& expected_digest() {
    static const std::string digest = sha256sum_digest(two_gib_video());
    return digest;
}

void BM_FreezeTwoGiBVideo(benchmark::State& state) {
    const fs::path& source = two_gib_video();
    const std::string& expected = expected_digest();
    const fs::path destination = freeze_bench_dir() / "frozen.part";
    for (auto _ : state) {
        auto frozen = tavik::commands::project::team_copy::freeze_file(source, destination);
        if (!frozen || frozen->sha256 != expected || frozen->size_bytes != kTwoGiB) {
            state.SkipWithError("freeze_file differs from sha256sum");
            break;
        }
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(destination, ignored);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTwoGiB));
}
BENCHMARK(BM_FreezeTwoGiBVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sha256sumTwoGiBVideo(benchmark::State& state) {
    const fs::path& source = two_gib_video();
    const std::string& expected = expected_digest();
    for (auto _ : state) {
        if (expected.size() != 64 || sha256sum_digest(source) != expected) {
            state.SkipWithError("sha256sum did not answer the same digest");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTwoGiB));
}
BENCHMARK(BM_Sha256sumTwoGiBVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_FreezeTwoGiBVideo", "BM_Sha256sumTwoGiBVideo", "freeze_file / sha256sum (2 GiB video)", 1.3}});
    std::error_code ignored;
    fs::remove_all(freeze_bench_dir(), ignored);
    return status;
}
