// Writing an already cached 1920×1080 RGBA picture (the hit costs one key
// hash and one stat) against BLAKE3 of the same bytes alone; and
// recompiling a sequence of 50 unchanged animated titles with an HTML title
// renderer installed (one key hash per title, no painting) against its
// first compile.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "html_engine/titles.hpp"
#include "mlt_engine/compiler/graphics_assets.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "ratio_report.hpp"
#include "utils/hash.hpp"

namespace {

using namespace tavik;
namespace fs = std::filesystem;

constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;

const std::vector<std::uint8_t>& picture() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(std::size_t{kW} * kH * 4);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
        return p;
    }();
    return pixels;
}

// A private asset folder for this run, removed at exit.
struct AssetFolder {
    fs::path path;
    AssetFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavik-bench-assets-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
        ::setenv("TAVIK_MLT_TEXT_CACHE_DIR", (path / "assets").c_str(), 1);
    }
    ~AssetFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};
AssetFolder& folder() {
    static AssetFolder f;
    return f;
}

void write_rgba_asset_cached(benchmark::State& state) {
    folder();
    (void)mlt_engine::compiler::write_rgba_asset(picture(), kW, kH, "bench");
    for (auto _ : state) {
        auto path = mlt_engine::compiler::write_rgba_asset(picture(), kW, kH, "bench");
        benchmark::DoNotOptimize(path);
    }
}

void blake3_of_picture(benchmark::State& state) {
    for (auto _ : state) {
        utils::Blake3 hasher;
        hasher.update(std::span<const std::uint8_t>(picture()));
        benchmark::DoNotOptimize(hasher.finish());
    }
}

// Draws every request as a 400×120 picture, slowly enough to stand for a
// real page's painting.
class BenchTitleRenderer final : public html_engine::titles::TitleRenderer {
public:
    std::optional<html_engine::titles::TitleRaster> render(const std::string& request) override {
        return picture_for(request);
    }
    std::optional<std::vector<html_engine::titles::TitleRaster>> render_sequence(
        const std::vector<std::string>& requests) override {
        std::vector<html_engine::titles::TitleRaster> out;
        out.reserve(requests.size());
        for (const auto& r : requests) out.push_back(picture_for(r));
        return out;
    }

private:
    static html_engine::titles::TitleRaster picture_for(const std::string& request) {
        html_engine::titles::TitleRaster r{std::vector<std::uint8_t>(400 * 120 * 4), 400, 120, 200, 60};
        const auto digest = utils::blake3(request);
        for (std::size_t i = 0; i < r.pixels.size(); ++i) r.pixels[i] = digest[i % 32];
        return r;
    }
};

types::Sequence titles_sequence() {
    types::Sequence s;
    s.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000b0001");
    s.name = "Titles";
    s.width = kW;
    s.height = kH;
    s.fps = 30.0;
    s.sample_rate = 48000;
    types::Track track;
    track.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000b0002");
    track.track_type = types::TrackType::Video;
    const auto centre = types::Position{types::DimensionValue::percent(50), types::DimensionValue::percent(50)};
    for (int n = 0; n < 50; ++n) {
        types::clip::TextClip title;
        utils::Uuid::Bytes b{};
        b[6] = 0x40;
        b[8] = 0x80;
        b[14] = 0x0c;
        b[15] = static_cast<std::uint8_t>(n);
        title.id = utils::Uuid(b);
        title.timeline_in = {2 * n, 1};
        title.timeline_out = {2 * n + 2, 1};
        title.content = "Title " + std::to_string(n);
        title.font_family = "DejaVu Sans";
        title.font_size = 64;
        title.font_color = "#ffffff";
        title.position = types::Static<types::Position>{centre};
        title.opacity = types::Static<double>{1.0};
        title.scale = types::Static<types::Scale>{{types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
        title.rotation = types::Static<double>{0.0};
        title.motion = types::clip::TextMotion{};
        track.clips.push_back(title);
    }
    s.tracks.push_back(track);
    return s;
}

struct TitleRun {
    types::Sequence sequence = titles_sequence();
    std::vector<types::Sequence> sequences{sequence};
    TitleRun() { html_engine::titles::install(std::make_shared<BenchTitleRenderer>()); }
    bool compile() const {
        const mlt_engine::compiler::TimelineCompileInput input{sequence, sequences, {}, nullptr, {}};
        return mlt_engine::compiler::build_timeline_spec_with_registry(input).has_value();
    }
};

// Each first compile meets an empty asset folder and an empty painted memory.
void animated_titles_first_compile(benchmark::State& state) {
    folder();
    TitleRun run;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(folder().path / "assets", ignored);
        state.ResumeTiming();
        if (!run.compile()) state.SkipWithError("compile failed");
    }
}

void animated_titles_recompile(benchmark::State& state) {
    folder();
    TitleRun run;
    if (!run.compile()) state.SkipWithError("compile failed");
    for (auto _ : state) {
        if (!run.compile()) state.SkipWithError("compile failed");
    }
}

BENCHMARK(write_rgba_asset_cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(blake3_of_picture)->Unit(benchmark::kMicrosecond);
BENCHMARK(animated_titles_first_compile)->Unit(benchmark::kMillisecond);
BENCHMARK(animated_titles_recompile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"write_rgba_asset_cached", "blake3_of_picture",
          "write_rgba_asset of a cached 1920x1080 picture / BLAKE3 of its bytes", 1.1},
         {"animated_titles_recompile", "animated_titles_first_compile",
          "recompile of 50 unchanged animated titles / their first compile", 0.05}});
}
