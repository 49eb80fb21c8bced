// The `stream` scheme: a 2 MiB ranged answer of handle_stream_request
// (access check, open, headers, read) against a bare pread of the same
// bytes; and the peak memory of a whole-file answer of 1 GB against one of
// 1 MiB, the body drained in 64 KiB pieces as the web view reads it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

#include "app/app_protocol.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavik::app_protocol;

constexpr std::uint64_t kRangeStart = 8 * 1024 * 1024;

const fs::path& folder() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-stream-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::canonical(pattern);
    }();
    return dir;
}

fs::path sized_file(const std::string& name, std::uint64_t size, bool written) {
    const fs::path path = folder() / name;
    if (!fs::exists(path)) {
        if (written) {
            std::ofstream out(path, std::ios::binary);
            std::string chunk(1 << 20, 'x');
            for (std::uint64_t done = 0; done < size; done += chunk.size()) out << chunk;
        } else {
            // Sparse: the page cache holds it, not this process.
            std::ofstream(path, std::ios::binary).close();
            fs::resize_file(path, size);
        }
    }
    return path;
}

const fs::path& media_file() {
    static const fs::path path = sized_file("clip.mp4", 32ull << 20, true);
    return path;
}

void BM_stream_range_2mib(benchmark::State& state) {
    const StreamMediaAccess access(folder(), {});
    const StreamRequest request{"stream://localhost" + media_file().string(), "tavik://localhost",
                                "bytes=" + std::to_string(kRangeStart) + "-"};
    for (auto _ : state) {
        auto response = handle_stream_request(request, access);
        if (response.body.size() != MAX_RANGE_BYTES) state.SkipWithError("short answer");
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MAX_RANGE_BYTES));
}
BENCHMARK(BM_stream_range_2mib)->Unit(benchmark::kMicrosecond);

void BM_pread_2mib(benchmark::State& state) {
    const int fd = ::open(media_file().c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        std::string body(MAX_RANGE_BYTES, '\0');
        const ssize_t n = ::pread(fd, body.data(), body.size(), static_cast<off_t>(kRangeStart));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(body);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MAX_RANGE_BYTES));
}
BENCHMARK(BM_pread_2mib)->Unit(benchmark::kMicrosecond);

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

// Peak resident memory while one whole-file answer is served and drained.
long whole_file_peak_kib(const fs::path& path) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const StreamMediaAccess access(folder(), {});
    auto response = handle_stream_request({"stream://localhost" + path.string(), {}, {}}, access);
    std::vector<char> piece(64 * 1024);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::read(response.file.get(), piece.data(), piece.size())) > 0;) total += static_cast<std::uint64_t>(n);
    if (total != response.file_length) std::fprintf(stderr, "drained %llu of %llu bytes\n",
                                                    static_cast<unsigned long long>(total),
                                                    static_cast<unsigned long long>(response.file_length));
    return peak_rss_kib();
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_stream_range_2mib", "BM_pread_2mib", "2 MiB range: handle_stream_request / pread"}},
        [] {
            const long small = whole_file_peak_kib(sized_file("small.mp4", 1ull << 20, true));
            const long large = whole_file_peak_kib(sized_file("large.mp4", 1ull << 30, false));
            std::printf("whole-file answer peak memory: 1 MiB file %ld KiB, 1 GB file %ld KiB, ratio %.3f\n",
                        small, large, small > 0 ? static_cast<double>(large) / static_cast<double>(small) : 0.0);
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
}
