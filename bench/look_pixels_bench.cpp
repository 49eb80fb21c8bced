// The model's PNG preview of a 4000 x 3000 JPEG (decode, turn upright,
// reduce to 1280 x 960, paint transparency, encode) against ImageMagick's
// `convert -resize 1280x1280` of the same file to PNG. Both must give a
// 1280 x 960 picture before the ratio counts. Ratio of wall times.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/tools/look_pixels.hpp"
#include "ratio_report.hpp"
#include "support/probed_media.hpp"
#include "utils/image_header.hpp"
#include "utils/read_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace look_pixels = tavik::commands::agent_tools::look_pixels;

const fs::path& work_dir() {
    static const fs::path* const dir = [] {
        auto* made = new fs::path(fs::temp_directory_path() / ("tavik-look-pixels-bench-" + std::to_string(getpid())));
        fs::create_directories(*made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(work_dir(), ignored);
        });
        return made;
    }();
    return *dir;
}

const fs::path& photo() {
    static const fs::path file = [] {
        auto made = work_dir() / "photo.jpg";
        if (!tavik::test::make_media_with_ffmpeg(made, "-f lavfi -i testsrc2=s=4000x3000 -frames:v 1 -q:v 3")) {
            std::abort();
        }
        return made;
    }();
    return file;
}

bool is_1280_by_960(std::span<const std::uint8_t> png) {
    const auto size = tavik::utils::png_header_size(png);
    return size && size->width == 1280 && size->height == 960;
}

void BM_png_for_look(benchmark::State& state) {
    for (auto _ : state) {
        auto png = look_pixels::png_for_look(photo());
        if (!png || !is_1280_by_960(*png)) {
            state.SkipWithError("png_for_look did not give a 1280 x 960 PNG");
            break;
        }
    }
}

void BM_convert_resize(benchmark::State& state) {
    const fs::path out = work_dir() / "convert.png";
    const std::string command = "/usr/bin/convert '" + photo().string() + "' -resize 1280x1280 '" + out.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("convert failed");
            break;
        }
        state.PauseTiming();
        auto bytes = tavik::utils::read_file_bytes(out, 1 << 26);
        const bool right = bytes && is_1280_by_960({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
        state.ResumeTiming();
        if (!right) {
            state.SkipWithError("convert did not give a 1280 x 960 PNG");
            break;
        }
    }
}

BENCHMARK(BM_png_for_look)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_convert_resize)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    photo();
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_png_for_look", "BM_convert_resize", "png_for_look of a 4000x3000 JPEG / convert -resize", 1.0}});
}
