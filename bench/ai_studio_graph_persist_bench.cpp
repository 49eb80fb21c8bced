// Persisting an unchanged AI Studio graph of about 5 MB (its media sources
// already agree with the bin) against one atomic write of the same bytes:
// the persist's reconciliation walk, project copy, media index check and
// locks on top of the write it ends with.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "persistence/ai_studio/ai_studio_graph_save.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavik;

constexpr std::size_t kGraphBytes = 5 * 1024 * 1024;
constexpr int kMediaItems = 200;

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-graph-persist-bench-" + utils::Uuid::v4().to_string());
        fs::create_directories(d / "run");
        fs::permissions(d, fs::perms::owner_all);
        fs::permissions(d / "run", fs::perms::owner_all);
        return d;
    }();
    return dir;
}

struct Fixture {
    std::shared_ptr<state::app::AppState> state;
    std::string text;
    fs::path graph_path;
};

Fixture& fixture() {
    static Fixture made = [] {
        Fixture f;
        ::setenv("XDG_RUNTIME_DIR", (bench_dir() / "run").c_str(), 1);
        const fs::path root = bench_dir() / "film";
        fs::create_directories(root / ".tavik");
        std::ofstream(root / ".tavik" / "project.tavik") << "project {\n    width: 1920\n}\n";
        types::ProjectState project;
        project.project_info.name = "film";
        project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        nlohmann::json nodes = nlohmann::json::array();
        for (int i = 0; i < kMediaItems; ++i) {
            types::MediaItem item;
            item.id = utils::Uuid::v4();
            item.file_path = (bench_dir() / "clips" / ("clip" + std::to_string(i) + ".mov")).string();
            item.file_name = "clip" + std::to_string(i) + ".mov";
            project.media_items.push_back(item);
            nodes.push_back({{"id", "m" + std::to_string(i)},
                             {"kind", "media-source"},
                             {"data", {{"source", {{"mediaItemId", item.id.to_string()}, {"filePath", item.file_path}}}}}});
        }
        nlohmann::json graph = {{"nodes", nodes}, {"version", 4}};
        for (std::size_t i = 0, size = graph.dump().size(); size < kGraphBytes; ++i) {
            size += graph["nodes"].back().dump().size() + 1;
            graph["nodes"].push_back({{"id", "p" + std::to_string(i)},
                                      {"kind", "prompt"},
                                      {"data", {{"text", std::string(400, 'a' + i % 26)}, {"weight", i * 0.5}}},
                                      {"position", {{"x", i * 10}, {"y", i * 7}}}});
        }
        f.text = graph.dump();
        auto cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", fs::path{}, state::app::MLT_FRAME_CACHE_MEMORY_BUDGET,
            state::app::MLT_FRAME_CACHE_DISK_BUDGET);
        f.state = std::make_shared<state::app::AppState>(std::move(project), state::app::DEFAULT_UNDO_LIMIT,
                                                         std::move(cache));
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto mode = co_await s.project.storage_mode.write();
            *mode = state::app::ProjectStorageMode::InlineWorkspace;
        }(*f.state));
        f.graph_path = commands::project::graph_path_for_root(root);
        // The first persist splits the inline project; the timed ones find
        // it split, as every later save does.
        auto first = runtime::block_on(commands::project::persist_graph_with_cached_refs(*f.state, f.text));
        if (!first) std::fprintf(stderr, "first persist failed: %s\n", first.error().to_string().c_str());
        return f;
    }();
    return made;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_PersistUnchangedGraph(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto persisted = runtime::block_on(commands::project::persist_graph_with_cached_refs(*f.state, f.text));
        if (!persisted || !persisted->empty()) {
            state.SkipWithError(persisted ? "references were rewritten" : persisted.error().to_string().c_str());
            break;
        }
    }
    if (read_all(f.graph_path) != f.text) state.SkipWithError("the graph file does not hold the text");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_PersistUnchangedGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AtomicWriteOfTheSameBytes(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path destination = bench_dir() / "reference" / "space-graph.json";
    for (auto _ : state) {
        std::string bytes = f.text;
        auto written = runtime::block_on(utils::write_bytes_atomic(destination, std::move(bytes)));
        if (!written) {
            state.SkipWithError(written.error().to_string().c_str());
            break;
        }
    }
    if (read_all(destination) != f.text) state.SkipWithError("the reference file does not hold the text");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_AtomicWriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parse every persist starts with, for the share of it in the ratio.
void BM_ParseTheSameText(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto parsed = json::parse_value(f.text);
        if (!parsed) {
            state.SkipWithError(parsed.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseTheSameText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_PersistUnchangedGraph", "BM_AtomicWriteOfTheSameBytes",
          "persist of an unchanged 5 MB graph / one atomic write", 2.0},
         {"BM_PersistUnchangedGraph", "BM_ParseTheSameText", "persist of an unchanged 5 MB graph / its parse alone"}});
    std::error_code ignored;
    fs::remove_all(bench_dir(), ignored);
    return status;
}
