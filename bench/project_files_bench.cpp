// The agent's project file reading against the tools a person would use:
// read_page of the last page of a 64 MiB text (the whole file is scanned,
// counted and hashed) against sha256sum of the same file, target at most
// 1.5 times, with the process's peak memory before and after (it must stay
// flat: only the page is held); and a content search over 8 MiB of project
// text against grep -rF of the same query, target at most 2 times. Each
// side's answer is checked against the other's before anything is timed.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/tools/project_files_io.hpp"
#include "interleaved_ratios.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = tavik::commands::agent_tools::project_files_io;

const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("tavik-project-files-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d / "text");
        // 64 MiB of lines with Hangul and an emoji, so decoding is not the
        // ASCII fast case.
        std::string line = "scene 12, take 3: \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8E\xAC the light falls off the wall\n";
        std::ofstream big(d / "big.txt", std::ios::binary);
        for (std::uint64_t written = 0; written + line.size() <= io::kScanBudgetBytes; written += line.size()) big << line;
        // Eight files of just under 1 MiB each, the query on the last line.
        for (int i = 0; i < 8; ++i) {
            std::ofstream file(d / "text" / ("notes-" + std::to_string(i) + ".md"), std::ios::binary);
            std::uint64_t written = 0;
            for (; written + line.size() < io::kWholeTextBytes - 64; written += line.size()) file << line;
            file << "the needle is here\n";
        }
        return d;
    }();
    return dir;
}

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (::pclose(pipe) != 0) return {};
    }
    return out;
}

long peak_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ReadLastPage(benchmark::State& state) {
    const fs::path file = folder() / "big.txt";
    auto first = io::read_page(file, 0, 1);
    if (!first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    const std::string sha = output_of("sha256sum '" + file.string() + "'").substr(0, 64);
    if (!sha.empty() && sha != (*first)["sha256"].get<std::string>()) {
        state.SkipWithError("read_page and sha256sum disagree");
        return;
    }
    const std::uint64_t last = (*first)["characters"].get<std::uint64_t>() - 100;
    const long before = peak_kb();
    for (auto _ : state) {
        auto page = io::read_page(file, last, 8000);
        if (!page || (*page)["text"].get<std::string>().empty()) state.SkipWithError("the last page was not read");
        benchmark::DoNotOptimize(page);
    }
    state.counters["peak_growth_kb"] = static_cast<double>(peak_kb() - before);
}
BENCHMARK(BM_ReadLastPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Sha256sum(benchmark::State& state) {
    const std::string command = "sha256sum '" + (folder() / "big.txt").string() + "'";
    if (output_of(command).empty()) {
        state.SkipWithError("sha256sum is not installed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(output_of(command));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ContentSearch(benchmark::State& state) {
    const fs::path root = folder() / "text";
    auto hits = io::search(root, "the needle", true);
    const std::string grep = output_of("grep -rlF 'the needle' '" + root.string() + "' | wc -l");
    if (!hits || (*hits)["entries"].size() != 8 || grep != "8\n") {
        state.SkipWithError("search and grep disagree");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(io::search(root, "the needle", true));
}
BENCHMARK(BM_ContentSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GrepSearch(benchmark::State& state) {
    const std::string command = "grep -rnF -m1 'the needle' '" + (folder() / "text").string() + "'";
    if (output_of(command).empty()) {
        state.SkipWithError("grep is not installed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(output_of(command));
}
BENCHMARK(BM_GrepSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_ReadLastPage", "BM_Sha256sum", "read_page of the last page / sha256sum, 64 MiB", 1.5},
         {"BM_ContentSearch", "BM_GrepSearch", "content search / grep -rF, 8 MiB", 2.0}},
        5, [] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
}
