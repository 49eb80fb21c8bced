// A project document with a large media pool (10,000 items, 500 bins,
// settings, the information block and an empty main sequence) written
// compactly and read back, against nlohmann::json::dump and
// nlohmann::json::parse of the same tree.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ratio_report.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace {

using namespace tavik;

const types::ProjectState& document() {
    static const types::ProjectState doc = [] {
        types::ProjectState d;
        d.project_info.name = "Benchmark";
        d.project_info.file_path = "/home/user/Projects/Benchmark/.tavik/project.tavik";
        d.project_info.created_at = json::UtcDateTime{std::chrono::milliseconds{1'714'558'830'120}};
        d.project_info.modified_at = d.project_info.created_at;
        for (int b = 0; b < 500; ++b) {
            types::MediaFolder f{utils::Uuid::v4(), "Bin " + std::to_string(b), std::nullopt};
            if (b >= 20) f.parent_id = d.media_folders[static_cast<std::size_t>(b % 20)].id;
            d.media_folders.push_back(std::move(f));
        }
        for (int i = 0; i < 10'000; ++i) {
            types::MediaItem m;
            m.id = utils::Uuid::v4();
            m.file_name = "A001_C" + std::to_string(i) + "_0417XY.mov";
            m.file_path = "/home/user/Projects/Benchmark/media/day " + std::to_string(i % 7) + "/" +
                          m.file_name;
            if (i % 3 == 0) m.clip_name = "Interview take " + std::to_string(i);
            m.media_info = {12.345 + i * 0.01, 3840, 2160, 1.0, 23.976023976023978, "prores",
                            "pcm_s24le", true, 2, 48000};
            m.thumbnail_path = "/home/user/.cache/tavik/thumbnails/" + m.id.to_string() + ".jpg";
            m.folder_id = d.media_folders[static_cast<std::size_t>(i % 500)].id;
            if (i % 4 == 0) m.proxy_path = "/home/user/.cache/tavik/proxies/" + m.id.to_string() + ".mov";
            if (i % 5 == 0) m.tags = {"interview", "a-cam"};
            if (i % 10 == 0) m.description = "Wide shot, natural light, \"take two\"";
            m.color.source = types::ColorSpace{};
            m.playability = types::Playability::NeedsProxy;
            d.media_items.push_back(std::move(m));
        }
        types::Sequence main;
        main.id = utils::Uuid::v4();
        main.name = "Main";
        main.width = 3840, main.height = 2160, main.fps = 23.976023976023978, main.sample_rate = 48000;
        d.active_sequence_id = main.id;
        d.sequences.push_back(std::move(main));
        return d;
    }();
    return doc;
}

const std::string& compact_text() {
    static const std::string text = *json::to_text(document());
    return text;
}

void typed_write(benchmark::State& state) {
    const auto& doc = document();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = json::to_text(doc);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void tree_dump(benchmark::State& state) {
    static const nlohmann::json tree = *json::to_value(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tree.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void typed_read(benchmark::State& state) {
    const std::string& text = compact_text();
    for (auto _ : state) {
        auto doc = json::from_text<types::ProjectState>(text);
        if (!doc) state.SkipWithError(doc.error().to_string().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void tree_parse(benchmark::State& state) {
    const std::string& text = compact_text();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(typed_write)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tree_dump)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(typed_read)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tree_parse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"typed_write", "tree_dump", "media pool compact write / nlohmann::json::dump", 1.0},
         {"typed_read", "tree_parse", "media pool read / nlohmann::json::parse", 1.5}});
}
