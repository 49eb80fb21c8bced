// A 6000 × 4000 camera-sized JPEG fitted under the 2 MB ceiling of a
// reference picture (fit_image: decode, then JPEG attempts at 95, 85, 75
// and 65 until one is short enough), against one decode and one encode of
// the same picture with the same libraries at the quality the fit ends on.
// The fit pays for every quality that is too large, so the ratio says how
// many full encodes the ceiling costs beyond the one any re-encode needs.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai_studio/reference_fit.hpp"
#include "ai_studio/studio_image.hpp"
#include "interleaved_ratios.hpp"
#include "utils/jpeg_encode.hpp"

namespace {

namespace fs = std::filesystem;
namespace ai = tavik::commands::ai_studio;
namespace fit = tavik::commands::reference_fit;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr std::uint64_t kCeiling = 2'000'000;
constexpr std::array<int, 4> kQualities{95, 85, 75, 65};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::uint8_t> span_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> rgb_of(const ai::RgbaImage& image) {
    std::vector<std::uint8_t> rgb(std::size_t{image.width} * image.height * 3);
    for (std::size_t i = 0, j = 0; i < image.rgba.size(); i += 4, j += 3) {
        rgb[j] = image.rgba[i];
        rgb[j + 1] = image.rgba[i + 1];
        rgb[j + 2] = image.rgba[i + 2];
    }
    return rgb;
}

// Smooth light with fine texture, as a photograph has: large enough at
// quality 95 that the ceiling is not met at once.
struct Fixture {
    fs::path folder;
    fs::path source;
    std::string source_bytes;
    int quality = 0;              // the quality the fit ends on (0: it had to shrink)
    std::vector<std::uint8_t> expected;  // the reference's file
    bool ok = false;

    Fixture() {
        char pattern[] = "/tmp/tavik-reference-fit-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        std::vector<std::uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
        std::uint32_t state = 12345;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                state = state * 1664525u + 1013904223u;
                const int grain = static_cast<int>(state >> 30) - 2;
                const double light = 0.5 + 0.25 * std::sin(x * 0.0021) * std::cos(y * 0.0017);
                const double texture = 12.0 * std::sin(x * 0.05 + y * 0.013) * std::sin(y * 0.041);
                for (int c = 0; c < 3; ++c) {
                    const double v = 255.0 * light * (0.8 + 0.1 * c) + texture + grain;
                    rgb[(std::size_t{y} * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
                }
            }
        }
        auto jpeg = tavik::utils::encode_jpeg_rgb(rgb, kWidth, kHeight, 97);
        if (!jpeg) return;
        source = folder / "camera.jpg";
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                      static_cast<std::streamsize>(jpeg->size()));
        source_bytes = read_bytes(source);
        // The quality the fit will end on, found once outside the timing.
        auto decoded = ai::decode_image(span_of(source_bytes), ai::kStudioDecodeLimits);
        if (!decoded) return;
        const std::vector<std::uint8_t> pixels = rgb_of(*decoded);
        for (const int q : kQualities) {
            auto attempt = tavik::utils::encode_jpeg_rgb(pixels, decoded->width, decoded->height, q);
            if (!attempt) return;
            if (attempt->size() < kCeiling) {
                quality = q;
                expected = std::move(*attempt);
                break;
            }
        }
        ok = quality != 0;
    }
    ~Fixture() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FitImageUnderCeiling(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the camera picture could not be made, or fits no quality at full size");
        return;
    }
    const fs::path output = f.folder / "fitted.jpg";
    for (auto _ : state) {
        auto fitted = fit::fit_image(f.source, output, kCeiling);
        if (!fitted) {
            state.SkipWithError(fitted.error().to_string().c_str());
            break;
        }
        state.PauseTiming();
        const std::string bytes = read_bytes(output);
        const bool same = bytes.size() == f.expected.size() &&
                          std::equal(bytes.begin(), bytes.end(), f.expected.begin(),
                                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("the fit did not write the reference's JPEG");
            break;
        }
    }
    state.counters["quality"] = f.quality;
}
BENCHMARK(BM_FitImageUnderCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndEncodeOnce(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the camera picture could not be made, or fits no quality at full size");
        return;
    }
    for (auto _ : state) {
        auto decoded = ai::decode_image(span_of(f.source_bytes), ai::kStudioDecodeLimits);
        if (!decoded) {
            state.SkipWithError(decoded.error().c_str());
            break;
        }
        auto jpeg = tavik::utils::encode_jpeg_rgb(rgb_of(*decoded), decoded->width, decoded->height, f.quality);
        if (!jpeg || *jpeg != f.expected) {
            state.SkipWithError("the single encode did not give the expected JPEG");
            break;
        }
        benchmark::DoNotOptimize(jpeg->data());
    }
}
BENCHMARK(BM_DecodeAndEncodeOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_FitImageUnderCeiling", "BM_DecodeAndEncodeOnce",
          "6000x4000 JPEG fitted under 2 MB / one decode and one encode"}},
        5);
}
