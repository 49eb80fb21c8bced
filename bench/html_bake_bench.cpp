// Baking an HTML graphic of 300 synthetic 1920×1080 frames through the
// in-process fake engine (frames painted in order, PNGs encoded on the
// bake's workers) against ffmpeg's image2 muxer encoding the same straight
// RGBA frames from a raw file. The last line gives their ratio.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "mlt_engine/compiler/html_graphics.hpp"
#include "mlt_engine/compiler/html_graphics_cache.hpp"
#include "ratio_report.hpp"
#include "support/fake_html_engine.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace gfx = tavik::mlt_engine::compiler::html_graphics;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFrames = 300, kRate = 30;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-html-bake-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d / "graphic");
        std::ofstream(d / "graphic" / "index.html") << "<div data-composition-id='b'></div>";
        return d;
    }();
    return dir;
}

void install_scratch_cache() {
    gfx::BakeCache cache;
    cache.refresh_location = [] {};
    cache.active_root = [] { return scratch_dir() / "cache"; };
    cache.write_failed = [](const fs::path&) {};
    cache.lease_run = [](const fs::path&) -> tavik::Result<std::shared_ptr<void>> { return std::make_shared<int>(0); };
    cache.discard_unfinished_run = [](const fs::path&) { return false; };
    cache.retain_for_build = [](const fs::path&) -> tavik::Result<void> { return {}; };
    cache.maintain = []() -> tavik::Result<void> { return {}; };
    gfx::set_bake_cache(cache);
}

void BM_BakeThroughFakeEngine(benchmark::State& state) {
    install_scratch_cache();
    tavik::test::FakeHtmlEngine engine({.width = kWidth, .height = kHeight});
    tavik::types::MediaItem graphic;
    graphic.file_path = (scratch_dir() / "graphic" / "index.html").string();
    graphic.file_name = "bench";
    graphic.media_info.duration = double(kFrames) / kRate;
    int run = 0;
    for (auto _ : state) {
        // A fresh state each time, so every run bakes instead of reusing.
        auto baked = gfx::baked_media(graphic, "{\"run\":" + std::to_string(run++) + "}", kRate, 1);
        if (!baked) {
            state.SkipWithError(baked.error().message().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(scratch_dir() / "cache");
        state.ResumeTiming();
    }
    gfx::set_bake_cache(std::nullopt);
}
BENCHMARK(BM_BakeThroughFakeEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegImage2(benchmark::State& state) {
    const fs::path raw = scratch_dir() / "frames.rgba";
    {
        std::ofstream out(raw, std::ios::binary);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const auto premultiplied = tavik::test::fake_frame_pixels(kWidth, kHeight, double(i) / kRate);
            std::vector<std::uint8_t> straight(premultiplied.size());
            gfx::write_straight_rgba(premultiplied, straight);
            out.write(reinterpret_cast<const char*>(straight.data()), std::streamsize(straight.size()));
        }
    }
    const fs::path out = scratch_dir() / "ffmpeg";
    const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s " + std::to_string(kWidth) + "x" +
                                std::to_string(kHeight) + " -r " + std::to_string(kRate) + " -i '" + raw.string() +
                                "' -f image2 '" + (out / "f_%05d.png").string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}
BENCHMARK(BM_FfmpegImage2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_BakeThroughFakeEngine", "BM_FfmpegImage2", "graphic bake / ffmpeg image2", 1.0}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}
