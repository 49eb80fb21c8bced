// A two-line outlined, shadowed caption drawn at 1080p by the transformed
// rasteriser (the direct path, and the effect path with \blur4) against
// libass rendering the same event at the same size. libass keeps glyph
// outlines, bitmaps and whole frames between calls while ours caches
// nothing, so libass is measured twice: warm, and cold with a new renderer
// (empty caches) every frame.

#include <ass/ass.h>

#include <cstdarg>
#include <string>

#include <benchmark/benchmark.h>

#include "preview/text_layer.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::preview::ActiveTextLayer;
using tavik::preview::TextRunSpec;
using tavik::preview::TextShadowSpec;
using tavik::preview::TextStrokeSpec;

constexpr const char* kFirst = "The quick brown fox jumps over";
constexpr const char* kSecond = "the lazy dog by the river bank";
constexpr float kEm = 54;
// libass sizes a face by its ascent plus descent: DejaVu Sans's is 1.164 em.
constexpr double kAssFontSize = kEm * 1.1641;

ActiveTextLayer caption(float blur) {
    ActiveTextLayer layer;
    layer.content = std::string(kFirst) + "\n" + kSecond;
    layer.font_family = "DejaVu Sans";
    layer.font_size = kEm;
    layer.transformed = true;
    layer.caption_layout = true;
    layer.align = tavik::preview::LineAlign::Center;
    layer.frame_width = 1920;
    layer.frame_height = 1080;
    layer.center_x = 960;
    layer.center_y = 1000;
    layer.anchor_y = 1;
    TextRunSpec run;
    run.font_family = "DejaVu Sans";
    run.font_size = kEm;
    run.length_utf16 = std::uint32_t(layer.content.size());
    run.outline = TextStrokeSpec{{0, 0, 0, 1}, 3, 3, 3, tavik::preview::StrokePosition::Outer};
    run.shadow = TextShadowSpec{{0, 0, 0, 0.5f}, 2, 2, 0};
    run.blur_radius = blur;
    layer.runs = {run};
    return layer;
}

void raster(benchmark::State& state, float blur) {
    const ActiveTextLayer layer = caption(blur);
    for (auto _ : state) {
        auto bitmap = tavik::preview::rasterize_caption_bitmap(layer, 1.0f);
        if (!bitmap) {
            state.SkipWithError(bitmap.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(bitmap->pixels.data());
    }
}

void BM_RasterDirect(benchmark::State& state) { raster(state, 0); }
void BM_RasterBlur4(benchmark::State& state) { raster(state, 4); }

void quiet(int, const char*, va_list, void*) {}

std::string script(const char* tags, double font_size) {
    char size[32];
    std::snprintf(size, sizeof size, "%.4f", font_size);
    return std::string("[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\nWrapStyle: 2\n"
                       "ScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
                       "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                       "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                       "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                       "Style: Default,DejaVu Sans,") +
           size +
           ",&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,2,2,0,0,80,1\n\n[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.00,0:01:00.00,Default,,0,0,0,,{" +
           tags + "}" + kFirst + "\\N" + kSecond + "\n";
}

std::string font_file_bytes() {
    std::FILE* file = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb");
    std::string bytes;
    if (file == nullptr) return bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

ASS_Renderer* new_renderer(ASS_Library* library) {
    ASS_Renderer* renderer = ass_renderer_init(library);
    ass_set_frame_size(renderer, 1920, 1080);
    ass_set_storage_size(renderer, 1920, 1080);
    // The font file given in memory: no font provider scan in the timing.
    ass_set_fonts(renderer, nullptr, "DejaVu Sans", ASS_FONTPROVIDER_NONE, nullptr, 0);
    return renderer;
}

// Warm: one renderer for every frame, its caches kept. Cold: a new renderer
// (empty caches, the face opened again from memory) for every frame, as
// our rasteriser starts from nothing for every call.
void libass(benchmark::State& state, const char* tags, bool cold) {
    ASS_Library* library = ass_library_init();
    ass_set_message_cb(library, quiet, nullptr);
    std::string font = font_file_bytes();
    if (font.empty()) {
        state.SkipWithError("DejaVu Sans is not installed");
        ass_library_done(library);
        return;
    }
    ass_add_font(library, "DejaVuSans.ttf", font.data(), int(font.size()));
    std::string text = script(tags, kAssFontSize);
    ASS_Track* track = ass_read_memory(library, text.data(), text.size(), nullptr);
    ASS_Renderer* renderer = cold ? nullptr : new_renderer(library);
    long long frame = 0;
    for (auto _ : state) {
        if (cold) renderer = new_renderer(library);
        int changed = 0;
        // A new instant each frame, so libass does not hand back the last frame.
        ASS_Image* image = ass_render_frame(renderer, track, 1000 + (frame++ % 1000) * 10, &changed);
        if (image == nullptr) {
            state.SkipWithError("libass drew nothing");
            break;
        }
        benchmark::DoNotOptimize(image->bitmap);
        if (cold) {
            ass_renderer_done(renderer);
            renderer = nullptr;
        }
    }
    if (renderer != nullptr) ass_renderer_done(renderer);
    ass_free_track(track);
    ass_library_done(library);
}

void BM_LibassWarm(benchmark::State& state) { libass(state, "", false); }
void BM_LibassCold(benchmark::State& state) { libass(state, "", true); }
void BM_LibassBlur4Warm(benchmark::State& state) { libass(state, "\\blur4", false); }
void BM_LibassBlur4Cold(benchmark::State& state) { libass(state, "\\blur4", true); }

BENCHMARK(BM_RasterDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibassWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibassCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterBlur4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibassBlur4Warm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibassBlur4Cold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_RasterDirect", "BM_LibassCold", "direct path / libass, cold renderer (two outlined, shadowed lines, 1080p)",
          2.0},
         {"BM_RasterDirect", "BM_LibassWarm", "direct path / libass, caches warm"},
         {"BM_RasterBlur4", "BM_LibassBlur4Cold", "effect path \\blur4 / libass \\blur4, cold renderer"},
         {"BM_RasterBlur4", "BM_LibassBlur4Warm", "effect path \\blur4 / libass \\blur4, caches warm"}});
}
