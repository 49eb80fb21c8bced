// The AI studio cleanup's keep set over a media folder of 10,000 files
// (the ids, the saved graph, the pin map and the media bin's file
// identities) against only listing the same three folders with
// std::filesystem. The identity step reads every entry of those folders, so
// the keep set costs about one listing; it must stay within twice its cost.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "ai_studio/media/media_cleanup.hpp"
#include "interleaved_ratios.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = tavik::commands::ai_studio_media;

constexpr int kFiles = 10'000;
constexpr int kBinItems = 50;

struct Fixture {
    fs::path root;
    fs::path media_dir;
    std::vector<std::string> bin_items;
    std::vector<std::string> ids;
};

// Results, frames and sources in the proportions a busy project has; the
// bin holds hard links (under other names) to some results, and the graph
// names a few hundred media by id and path.
const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        f.root = fs::temp_directory_path() / ("tavik-keep-set-bench-" + tavik::utils::Uuid::v4().to_string());
        f.media_dir = f.root / ".tavik" / "ai-studio" / "media";
        const fs::path bin = f.root / "bin";
        fs::create_directories(bin);
        nlohmann::json nodes = nlohmann::json::array();
        for (int i = 0; i < kFiles; ++i) {
            const char* folder = i % 10 < 6 ? "results" : (i % 10 < 9 ? "frames" : "sources");
            const fs::path file = f.media_dir / folder / ("m" + std::to_string(i) + ".png");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << "x";
            if (i % 40 == 0) nodes.push_back({{"id", "m" + std::to_string(i)}, {"data", {{"url", file.string()}}}});
            if (i % 10 == 0 && static_cast<int>(f.bin_items.size()) < kBinItems) {
                const fs::path link = bin / ("clip-" + std::to_string(i) + ".png");
                fs::create_hard_link(file, link);
                f.bin_items.push_back(link.string());
            }
        }
        std::ofstream(f.media_dir.parent_path() / "space-graph.json") << nlohmann::json{{"nodes", nodes}}.dump();
        for (int i = 1; i < kFiles; i += 97) f.ids.push_back("m" + std::to_string(i));
        return f;
    }();
    return made;
}

void BM_CleanupKeepSet(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::vector<nlohmann::json> documents;
    for (auto _ : state) {
        const auto keep = media::sweep_keep_set(f.ids, documents, f.media_dir, f.bin_items);
        // Every bin item's file and every id must be in the set, or the
        // work timed was not the work.
        if (!keep.contains("m0") || !keep.contains("m490") || !keep.contains("m1") || !keep.contains("m40")) {
            state.SkipWithError("the keep set lacks a referenced medium");
            break;
        }
        benchmark::DoNotOptimize(keep.size());
    }
}
BENCHMARK(BM_CleanupKeepSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListMediaFolders(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto folder : media::kSweptMediaFolders) {
            for (const auto& entry : fs::directory_iterator(f.media_dir / folder)) {
                files += entry.path().filename().string().size() > 0 ? 1 : 0;
            }
        }
        if (files != kFiles) {
            state.SkipWithError("the listing missed files");
            break;
        }
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_ListMediaFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_CleanupKeepSet", "BM_ListMediaFolders", "cleanup keep set / listing the media folders", 2.0}},
        7, [] {
            std::error_code ignored;
            fs::remove_all(fixture().root, ignored);
        });
}
