// The colour looks, keys, warps, lights and generators on one 1080p frame
// against the peer each is checked with, in the same graph shape; effects
// without a peer are set beside a pass-through frame.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

// 256 samples of f(k / 255), comma separated.
template <typename F>
std::string curve(F f) {
    std::string text;
    for (int k = 0; k < 256; ++k) {
        text += (k == 0 ? "" : ",") + std::to_string(f(k / 255.0));
    }
    return text;
}

double lifted(double x) { return 0.05 + 0.9 * x * x * (3 - 2 * x); }

// The folded RGB curves as a 1-D table for lut1d, in a private folder.
const std::string& cube_path() {
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "tavik-looks-bench-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            return std::string();
        }
        const std::string file = folder + "/curves.cube";
        std::ofstream out(file);
        out << "LUT_1D_SIZE 256\n";
        for (int k = 0; k < 256; ++k) {
            const double v = lifted(k / 255.0);
            out << v << " " << v << " " << v << "\n";
        }
        return file;
    }();
    return path;
}

void BM_color_wheels(benchmark::State& state) {
    run_filter(state, "tavik.color_wheels",
               {{"shadow_saturation", "0.4"}, {"midtone_hue", "120"}, {"midtone_saturation", "0.3"},
                {"highlight_brightness", "0.1"}});
}
void BM_colorbalance(benchmark::State& state) {
    run_filter(state, "avfilter.colorbalance", {{"av.rs", "0.4"}, {"av.gm", "0.3"}, {"av.bh", "0.1"}});
}
void BM_rgb_curves(benchmark::State& state) {
    const std::string identity = curve([](double x) { return x; });
    run_filter(state, "tavik.rgb_curves",
               {{"master", curve(lifted)}, {"red", identity}, {"green", identity}, {"blue", identity}});
}
void BM_lut1d(benchmark::State& state) {
    run_filter(state, "avfilter.lut1d", {{"av.file", cube_path()}, {"av.interp", "linear"}});
}
void BM_hue_sat_curves(benchmark::State& state) {
    const std::string neutral = curve([](double) { return 0.5; });
    run_filter(state, "tavik.hue_sat_curves",
               {{"hue_vs_sat", curve([](double) { return 0.6; })}, {"hue_vs_hue", neutral}, {"hue_vs_luma", neutral},
                {"luma_vs_sat", neutral}, {"sat_vs_sat", neutral}});
}
void BM_huesaturation(benchmark::State& state) { run_filter(state, "avfilter.huesaturation", {{"av.saturation", "0.2"}}); }
void BM_hsl_secondary(benchmark::State& state) {
    run_filter(state, "tavik.hsl_secondary", {{"hue_center", "220"}, {"hue_range", "90"}, {"hue_feather", "30"},
                                              {"saturation_adjustment", "20"}});
}
void BM_hsl_secondary_refined(benchmark::State& state) {
    run_filter(state, "tavik.hsl_secondary", {{"hue_center", "220"}, {"hue_range", "90"}, {"hue_feather", "30"},
                                              {"saturation_adjustment", "20"}, {"denoise", "50"}, {"blur", "20"}});
}
void BM_creative(benchmark::State& state) {
    run_filter(state, "tavik.creative", {{"faded_film", "0.3"}, {"vibrance", "0.4"}, {"shadow_saturation", "0.3"}});
}
void BM_creative_sharpened(benchmark::State& state) {
    run_filter(state, "tavik.creative", {{"faded_film", "0.3"}, {"vibrance", "0.4"}, {"sharpen", "1.5"}});
}
void BM_vibrance(benchmark::State& state) { run_filter(state, "avfilter.vibrance", {{"av.intensity", "0.4"}}); }
void BM_ultra_key(benchmark::State& state) {
    run_filter(state, "tavik.ultra_key", {{"key_r", "90"}, {"key_g", "112"}, {"key_b", "144"}});
}
void BM_ultra_key_cleaned(benchmark::State& state) {
    run_filter(state, "tavik.ultra_key",
               {{"key_r", "90"}, {"key_g", "112"}, {"key_b", "144"}, {"choke", "30"}, {"soften", "50"}});
}
void BM_chromakey(benchmark::State& state) {
    run_filter(state, "avfilter.chromakey", {{"av.color", "0x5A7090"}, {"av.similarity", "0.13"}});
}
void BM_mirror(benchmark::State& state) { run_filter(state, "tavik.mirror", {{"angle", "180"}}); }
void BM_mirror_slanted(benchmark::State& state) { run_filter(state, "tavik.mirror", {{"angle", "30"}}); }
void BM_hflip(benchmark::State& state) { run_filter(state, "avfilter.hflip", tavik::bench::FilterProperties{}); }
void BM_magnify(benchmark::State& state) { run_filter(state, "tavik.magnify", {{"size", "300"}, {"feather", "20"}}); }
void BM_drop_shadow(benchmark::State& state) { run_filter(state, "tavik.drop_shadow", {{"softness", "20"}}, "color", "0x5a709080"); }
void BM_lighting(benchmark::State& state) { run_filter(state, "tavik.lighting_effects", tavik::bench::FilterProperties{}); }
void BM_gradient(benchmark::State& state) { run_filter(state, "tavik.four_color_gradient", {{"opacity", "60"}}); }
void BM_timecode(benchmark::State& state) { run_filter(state, "tavik.timecode", tavik::bench::FilterProperties{}); }
void BM_lens_flare(benchmark::State& state) { run_filter(state, "tavik.lens_flare", {{"center_x", "0.3"}}); }
void BM_grain(benchmark::State& state) { run_filter(state, "tavik.grain", {{"amount", "0.2"}}); }
void BM_noise(benchmark::State& state) { run_filter(state, "avfilter.noise", {{"av.alls", "36"}, {"av.allf", "t+u"}}); }
void BM_glow(benchmark::State& state) { run_filter(state, "tavik.glow", {{"radius", "40"}, {"threshold", "0.2"}}); }
void BM_gblur(benchmark::State& state) { run_filter(state, "avfilter.gblur", {{"av.sigma", "20"}}); }
// A pass-through frame: what every filter above costs beside its own work.
void BM_bare_frame(benchmark::State& state) { run_filter(state, "tavik.lens_flare", {{"brightness", "0"}}); }

#define TAVIK_REGISTER(name) BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)
TAVIK_REGISTER(color_wheels);
TAVIK_REGISTER(colorbalance);
TAVIK_REGISTER(rgb_curves);
TAVIK_REGISTER(lut1d);
TAVIK_REGISTER(hue_sat_curves);
TAVIK_REGISTER(huesaturation);
TAVIK_REGISTER(hsl_secondary);
TAVIK_REGISTER(hsl_secondary_refined);
TAVIK_REGISTER(creative);
TAVIK_REGISTER(creative_sharpened);
TAVIK_REGISTER(vibrance);
TAVIK_REGISTER(ultra_key);
TAVIK_REGISTER(ultra_key_cleaned);
TAVIK_REGISTER(chromakey);
TAVIK_REGISTER(mirror);
TAVIK_REGISTER(mirror_slanted);
TAVIK_REGISTER(hflip);
TAVIK_REGISTER(magnify);
TAVIK_REGISTER(drop_shadow);
TAVIK_REGISTER(lighting);
TAVIK_REGISTER(gradient);
TAVIK_REGISTER(timecode);
TAVIK_REGISTER(lens_flare);
TAVIK_REGISTER(grain);
TAVIK_REGISTER(noise);
TAVIK_REGISTER(glow);
TAVIK_REGISTER(gblur);
TAVIK_REGISTER(bare_frame);

} // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_rgb_curves", "BM_lut1d", "RGB curves / avfilter.lut1d per 1080p frame", 1.0},
         {"BM_color_wheels", "BM_colorbalance", "colour wheels / avfilter.colorbalance"},
         {"BM_hue_sat_curves", "BM_huesaturation", "hue/saturation curves / avfilter.huesaturation"},
         {"BM_hsl_secondary", "BM_huesaturation", "HSL secondary / avfilter.huesaturation"},
         {"BM_hsl_secondary_refined", "BM_huesaturation", "HSL secondary with denoise and blur / huesaturation"},
         {"BM_creative", "BM_vibrance", "creative look / avfilter.vibrance"},
         {"BM_creative_sharpened", "BM_vibrance", "creative look sharpened / avfilter.vibrance"},
         {"BM_ultra_key", "BM_chromakey", "ultra key / avfilter.chromakey"},
         {"BM_ultra_key_cleaned", "BM_chromakey", "ultra key with choke and soften / avfilter.chromakey"},
         {"BM_mirror", "BM_hflip", "mirror at 180 degrees / avfilter.hflip"},
         {"BM_mirror_slanted", "BM_hflip", "mirror at 30 degrees / avfilter.hflip"},
         {"BM_grain", "BM_noise", "film grain / avfilter.noise"},
         {"BM_glow", "BM_gblur", "glow / avfilter.gblur"},
         {"BM_magnify", "BM_bare_frame", "magnify / a pass-through frame"},
         {"BM_drop_shadow", "BM_bare_frame", "drop shadow / a pass-through frame"},
         {"BM_lighting", "BM_bare_frame", "lighting effects / a pass-through frame"},
         {"BM_gradient", "BM_bare_frame", "four-colour gradient / a pass-through frame"},
         {"BM_timecode", "BM_bare_frame", "timecode / a pass-through frame"},
         {"BM_lens_flare", "BM_bare_frame", "lens flare / a pass-through frame"}});
    if (!cube_path().empty()) {
        std::filesystem::remove_all(std::filesystem::path(cube_path()).parent_path());
    }
    return status;
}
