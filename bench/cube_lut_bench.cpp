// The `.cube` readers against the naive way over the same files, in one run:
//
// - the full reader on a 65³ and a 256³ table against a plain getline +
//   std::from_chars loop that keeps the same rows;
// - listing a folder of 200 large 3D tables against reading the first 100
//   lines of each file naively (the header reader should cost about that);
// - peak memory of the full reader, each file read in a child process of its
//   own, for both tables and for a file with more rows than any table holds,
//   against the size of the largest table (256³ rows of three floats).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/lut.hpp"
#include "types/lut_parser.hpp"
#include "ratio_report.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::commands::lut_parser::kMaxStoredRows;
using tavik::commands::lut_parser::parse_cube_full;
using tavik::commands::lut_parser::Rgb;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-cube-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 3D table of `edge`³ rows plus `extra` rows, six-decimal values as
// bakers write them.
fs::path write_cube(const std::string& name, int edge, std::size_t extra = 0,
                    bool declare_edge = true) {
    const fs::path path = scratch_dir() / name;
    if (fs::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    out << "TITLE \"bench\"\n" << (declare_edge ? "LUT_3D_SIZE " + std::to_string(edge) : "LUT_1D_SIZE 1")
        << "\n";
    const std::size_t rows = static_cast<std::size_t>(edge) * edge * edge + extra;
    std::string chunk;
    char row[64];
    for (std::size_t i = 0; i < rows; ++i) {
        const int n = std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", (i % 997) / 997.0,
                                    (i % 991) / 991.0, (i % 983) / 983.0);
        chunk.append(row, static_cast<std::size_t>(n));
        if (chunk.size() > (1 << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
    return path;
}

// The naive reader: getline, and three from_chars per row that starts with
// a number; keywords and comments are passed over.
std::size_t naive_read(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Rgb> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || !(line[0] == '-' || line[0] == '.' || (line[0] >= '0' && line[0] <= '9'))) {
            continue;
        }
        Rgb rgb{};
        const char* p = line.data();
        const char* end = p + line.size();
        for (float& v : rgb) {
            while (p < end && *p == ' ') ++p;
            p = std::from_chars(p, end, v).ptr;
        }
        rows.push_back(rgb);
    }
    return rows.size();
}

void full_reader(benchmark::State& state, int edge) {
    const fs::path path = write_cube("full-" + std::to_string(edge) + ".cube", edge);
    for (auto _ : state) {
        auto lut = parse_cube_full(path);
        if (!lut) {
            state.SkipWithError(lut.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(lut->table.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

void naive_reader(benchmark::State& state, int edge) {
    const fs::path path = write_cube("full-" + std::to_string(edge) + ".cube", edge);
    for (auto _ : state) {
        benchmark::DoNotOptimize(naive_read(path));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

void BM_FullReader65(benchmark::State& state) { full_reader(state, 65); }
void BM_NaiveReader65(benchmark::State& state) { naive_reader(state, 65); }
void BM_FullReader256(benchmark::State& state) { full_reader(state, 256); }
void BM_NaiveReader256(benchmark::State& state) { naive_reader(state, 256); }
BENCHMARK(BM_FullReader65)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaiveReader65)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullReader256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NaiveReader256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const fs::path& listing_dir() {
    static const fs::path dir = [] {
        const fs::path d = scratch_dir() / "listing";
        fs::create_directories(d);
        const fs::path one = write_cube("one-33.cube", 33);
        for (int i = 0; i < 200; ++i) {
            fs::copy_file(one, d / ("lut-" + std::to_string(i) + ".cube"),
                          fs::copy_options::overwrite_existing);
        }
        return d;
    }();
    return dir;
}

void BM_ListLutFiles(benchmark::State& state) {
    const std::string dir = listing_dir().string();
    for (auto _ : state) {
        auto listed = tavik::commands::lut::list_lut_files(dir);
        if (!listed || listed->size() != 200) {
            state.SkipWithError("listing failed");
            break;
        }
    }
}
BENCHMARK(BM_ListLutFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NaiveFirst100Lines(benchmark::State& state) {
    const fs::path dir = listing_dir();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path());
            std::string line;
            for (int i = 0; i < 100 && std::getline(in, line); ++i) bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_NaiveFirst100Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory in MiB of a child that reads `path` with the full
// reader, or -1.
double child_peak_mib(const fs::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto lut = parse_cube_full(path);
        ::_exit(lut ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report_peaks() {
    const double table_mib = static_cast<double>(kMaxStoredRows * sizeof(Rgb)) / (1024.0 * 1024.0);
    struct File {
        const char* label;
        fs::path path;
    };
    const File files[] = {
        {"65^3 table", write_cube("full-65.cube", 65)},
        {"256^3 table", write_cube("full-256.cube", 256)},
        {"256^3 + 1M extra rows", write_cube("over-256.cube", 256, 1 << 20)},
        {"1D size 1 + 256^3 + 1M rows", write_cube("hostile.cube", 256, 1 << 20, false)},
    };
    std::printf("largest table: %.1f MiB\n", table_mib);
    for (const File& f : files) {
        const double peak = child_peak_mib(f.path);
        std::printf("peak memory, %s (%.0f MiB file): %.1f MiB, %.3f of the largest table\n", f.label,
                    static_cast<double>(fs::file_size(f.path)) / (1024.0 * 1024.0), peak,
                    peak / table_mib);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_FullReader65", "BM_NaiveReader65", "parse_cube_full / getline+from_chars, 65^3"},
         {"BM_FullReader256", "BM_NaiveReader256", "parse_cube_full / getline+from_chars, 256^3"},
         {"BM_ListLutFiles", "BM_NaiveFirst100Lines",
          "list_lut_files / first 100 lines naively, 200 files of 33^3"}},
        report_peaks);
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}
