// The inpainting mask of the largest common size, 8192 × 4096 with 1,024
// strokes, rasterised and encoded as Base64 PNG, against only PNG-encoding
// (and Base64-writing) the blank canvas of that size with the same encoder
// settings. Strokes touch few of the mask's 64 × 64 tiles and only those
// are visited, so the strokes should add little to what the encoding of 32
// million pixels costs anyway: the ratio stays small.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai_studio/image_inpainting_mask.hpp"
#include "interleaved_ratios.hpp"
#include "utils/png_write.hpp"

namespace {

namespace mask = tavik::commands::image_inpainting_mask;

constexpr std::uint32_t kWidth = 8192;
constexpr std::uint32_t kHeight = 4096;

// 1,024 strokes of eight points each across the whole mask, from a fixed
// sequence, half of them painting and every eighth erasing.
mask::ImageEditorMask busy_mask() {
    mask::ImageEditorMask m{kWidth, kHeight, {}};
    std::uint32_t state = 7;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 1024; ++i) {
        mask::ImageEditorMaskStroke stroke{i % 8 == 7 ? mask::ImageEditorMaskTool::Erase : mask::ImageEditorMaskTool::Paint,
                                           0.005 + 0.02 * next(), {}};
        double x = next();
        double y = next();
        for (int p = 0; p < 8; ++p) {
            stroke.points.push_back({x, y});
            x += (next() - 0.5) * 0.05;
            y += (next() - 0.5) * 0.05;
        }
        m.strokes.push_back(std::move(stroke));
    }
    return m;
}

std::string blank_canvas_text() {
    const std::vector<std::uint8_t> canvas(std::size_t{kWidth} * kHeight * 4, 255);
    auto png = tavik::utils::png::encode_rgba(canvas, kWidth, kHeight, tavik::utils::png::Encoding{3, -1});
    return png ? mask::base64_text(*png) : std::string();
}

void BM_RasterizeAndEncode(benchmark::State& state) {
    // The rasteriser's blank mask must be the reference's very bytes, or
    // the two sides do not do the same encoding work.
    const auto blank = mask::rasterize_and_encode({kWidth, kHeight, {}});
    if (!blank || *blank != blank_canvas_text()) {
        state.SkipWithError("a blank mask is not the blank canvas's PNG");
        return;
    }
    const mask::ImageEditorMask busy = busy_mask();
    for (auto _ : state) {
        auto text = mask::rasterize_and_encode(busy);
        if (!text || text->empty() || *text == *blank) {
            state.SkipWithError(text ? "the strokes left no mark" : text.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(text->size());
    }
}
BENCHMARK(BM_RasterizeAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The strokes alone, without the encoding: how much of the whole is drawing.
void BM_RasterizeOnly(benchmark::State& state) {
    const mask::ImageEditorMask busy = busy_mask();
    for (auto _ : state) {
        auto rgba = mask::rasterize_mask(busy);
        if (!rgba || rgba->size() != std::size_t{kWidth} * kHeight * 4) {
            state.SkipWithError("the mask was not rasterised");
            break;
        }
        benchmark::DoNotOptimize(rgba->data());
    }
}
BENCHMARK(BM_RasterizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeBlankCanvas(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = blank_canvas_text();
        if (text.empty()) {
            state.SkipWithError("the blank canvas could not be encoded");
            break;
        }
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_EncodeBlankCanvas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_RasterizeAndEncode", "BM_EncodeBlankCanvas", "8192x4096 mask with 1024 strokes / blank canvas PNG"},
         {"BM_RasterizeOnly", "BM_EncodeBlankCanvas", "drawing the 1024 strokes alone / blank canvas PNG"}},
        5);
}
