// Warm discovery of a local agent program over a PATH of 20 folders (three
// of which hold a `claude` of different versions) against one stat() of
// each candidate it considers (the PATH folders and the extra folders).
// Once every version is cached, discovery should cost little more than
// those file tests (target: at most 3x).

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "local_agent/detect.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::local_agent::LocalProvider;

const fs::path& bench_root() {
    static const fs::path path =
        fs::temp_directory_path() / ("tavik-find-binary-bench-" + tavik::utils::Uuid::v4().to_string());
    return path;
}

std::vector<fs::path>& candidates() {
    static std::vector<fs::path> list;
    return list;
}

void make_fixture() {
    std::string path;
    for (int i = 0; i < 20; ++i) {
        const fs::path folder = bench_root() / ("p" + std::to_string(i));
        fs::create_directories(folder);
        path += (path.empty() ? "" : ":") + folder.string();
    }
    const struct {
        int folder;
        const char* version;
    } programs[] = {{5, "2.1.290"}, {12, "2.1.300"}, {19, "2.1.295"}};
    for (const auto& p : programs) {
        const fs::path program = bench_root() / ("p" + std::to_string(p.folder)) / "claude";
        std::ofstream(program) << "#!/bin/sh\necho '" << p.version << " (Claude Code)'\n";
        ::chmod(program.c_str(), 0755);
    }
    fs::create_directories(bench_root() / "home");
    ::setenv("HOME", (bench_root() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (bench_root() / "data").c_str(), 1);
    ::setenv("PATH", path.c_str(), 1);
    for (int i = 0; i < 20; ++i) candidates().push_back(bench_root() / ("p" + std::to_string(i)) / "claude");
    for (const auto& folder : tavik::local_agent::detect::extra_bin_dirs()) candidates().push_back(folder / "claude");
}

int stat_candidates() {
    int regular = 0;
    for (const auto& candidate : candidates()) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++regular;
    }
    return regular;
}

void BM_FindBinaryWarm(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tavik::local_agent::detect::find_binary(LocalProvider::Claude));
}
BENCHMARK(BM_FindBinaryWarm);

void BM_StatEveryCandidate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(stat_candidates());
}
BENCHMARK(BM_StatEveryCandidate);

}  // namespace

int main(int argc, char** argv) {
    make_fixture();
    // Warm the caches, and check both sides see the same three programs and
    // that discovery picks the highest version.
    const auto found = tavik::local_agent::detect::find_binary(LocalProvider::Claude);
    const fs::path expected = bench_root() / "p12" / "claude";
    if (!found || *found != expected || stat_candidates() != 3 || candidates().size() != 28) {
        std::fprintf(stderr, "the fixture is not 20 PATH folders with three claude programs (found %s, %d regular, %zu candidates)\n",
                     found ? found->c_str() : "none", stat_candidates(), candidates().size());
        return 1;
    }
    const int code = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_FindBinaryWarm", "BM_StatEveryCandidate", "warm find_binary / stat of every candidate", 3.0}});
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return code;
}
