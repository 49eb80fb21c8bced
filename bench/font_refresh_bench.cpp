// A registry refresh over 50 font files that changed nothing, against one
// BLAKE3 pass over the same files: with content-addressed web fonts, a
// refresh that finds nothing new should cost about one hash pass (plus the
// font parsing). Also prints the loading script's size once the Noto CJK
// collections are served.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fonts/html.hpp"
#include "fonts/metadata.hpp"
#include "ratio_report.hpp"
#include "utils/hash.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = fs::temp_directory_path() / ("tavik-font-bench-" + std::to_string(::getpid()));
    return dir;
}

// Up to 50 of Debian's TrueType fonts, copied into one folder.
const fs::path& font_dir() {
    static const fs::path dir = [] {
        const fs::path out = scratch() / "fonts";
        fs::create_directories(out);
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator("/usr/share/fonts/truetype")) {
            if (entry.is_regular_file() && entry.path().extension() == ".ttf") found.push_back(entry.path());
        }
        std::ranges::sort(found);
        if (found.size() > 50) found.resize(50);
        for (const fs::path& file : found) fs::copy_file(file, out / file.filename(), fs::copy_options::skip_existing);
        return out;
    }();
    return dir;
}

void BM_RefreshUnchanged(benchmark::State& state) {
    const std::vector<fs::path> dirs{font_dir()};
    const fs::path cache = scratch() / "cache";
    if (!tavik::fonts::refresh(dirs, cache)) state.SkipWithError("first refresh failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavik::fonts::refresh(dirs, cache));
    }
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_Blake3OfTheSameFiles(benchmark::State& state) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(font_dir())) files.push_back(entry.path());
    for (auto _ : state) {
        for (const fs::path& file : files) {
            const auto bytes = tavik::fonts::read_font_file(file);
            benchmark::DoNotOptimize(tavik::utils::blake3(bytes.value_or(std::string())));
        }
    }
}
BENCHMARK(BM_Blake3OfTheSameFiles)->Unit(benchmark::kMillisecond);

void report_cjk_script() {
    const fs::path dir = scratch() / "cjk";
    fs::create_directories(dir);
    for (const char* name : {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc"}) {
        const fs::path source = fs::path("/usr/share/fonts/opentype/noto") / name;
        if (fs::exists(source)) fs::copy_file(source, dir / name, fs::copy_options::skip_existing);
    }
    if (tavik::fonts::refresh({dir}, scratch() / "cache")) {
        std::printf("loading script with the Noto Sans CJK collections: %.1f MiB\n",
                    double(tavik::fonts::script()->size()) / (1024.0 * 1024.0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_RefreshUnchanged", "BM_Blake3OfTheSameFiles", "unchanged refresh / one BLAKE3 pass"}},
        report_cjk_script);
    fs::remove_all(scratch());
    return status;
}
