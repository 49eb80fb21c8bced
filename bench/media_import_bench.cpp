// Importing small stills into a project through `import_media`, the page's
// command with the whole pipeline behind it (the lifecycle lock and the
// project check, intake, directory adoption, the file-key index, the
// engine's probe on the blocking pool, the bin index lookup, one commit of
// the new items into the catalogue and the scoped `media-imported` event),
// against the engine's media probe of the same 1,000 files alone, called
// as the import calls it, in the same run. Target: at most 1.3 times the
// probes. Importing 1,000 files against importing 100 shows how the cost
// grows (10 is linear). The runs alternate and the ratios are of their
// medians: a probe costs milliseconds of the engine's time, which the rest
// of a loaded machine moves from one run to the next.
//
// The stills are 16x16 PNGs of a colour of their own, made by one ffmpeg
// run into the project's "Stills" folder: they are referenced where they
// lie (the project itself lies in the system temporary folder) and the
// import adopts that folder as a bin. Before every import, outside the
// timing, the window's project and its catalogue head are put back to the
// empty bin, so each import starts from the same state. Everything lives
// in one private folder under the system temporary folder, removed at the
// end.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "media/bin_state.hpp"
#include "commands/media/import/import_commands.hpp"
#include "media/import/outcome.hpp"
#include "ipc/answer.hpp"
#include "media/probe.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "platform/app_handle.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/media_probe.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "silent_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = tavik::commands::media;
using tavik::types::project_model::ProjectId;

constexpr int kFiles = 1000;
constexpr int kFewer = 100;

const ProjectId kProjectId = *ProjectId::parse("6d3c1f0e-0000-4000-8000-00000000b001");

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "media_import_bench: %s\n", why.c_str());
    std::abort();
}

// One catalogued project at <folder>/film with its window open on it, the
// stills in its Stills folder, and the engine registered as the
// application registers it at start-up.
class Fixture {
public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tavik-media-import-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("no scratch folder");
        folder_ = pattern;
        ::setenv("XDG_DATA_HOME", (folder_ / "data-home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        fs::create_directories(folder_ / "runtime");
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);

        root_ = folder_ / "film";
        fs::create_directories(root_ / ".tavik");
        make_stills(root_ / "Stills");

        catalog_ = tavik::state::LocalProjectCatalog::initialize(folder_ / "data");
        if (!catalog_.available()) fail("the catalogue did not open");
        seed_.project_info.name = "Film";
        seed_.sequences.push_back(tavik::commands::project::make_seed_sequence(seed_.project_settings));
        auto adoption = tavik::runtime::block_on(tavik::commands::project::build_workspace_adoption_with_canvas(
            std::nullopt, kProjectId.uuid(), root_, seed_));
        if (!adoption) fail(adoption.error().to_string());
        adoption->ownership = tavik::state::local_project_repository::CatalogProjectOwnership::personal();
        auto repository = catalog_.repository();
        if (!repository) fail(repository.error());
        if (!(*repository)->adopt_workspace(*adoption)) fail("the project was not adopted");
        seed_.project_info.file_path = (root_ / ".tavik" / "project.tavik").string();

        auto cache = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
            std::in_place, "mlt frame cache", fs::path{}, tavik::state::app::MLT_FRAME_CACHE_MEMORY_BUDGET,
            tavik::state::app::MLT_FRAME_CACHE_DISK_BUDGET);
        window_ = std::make_shared<tavik::state::app::AppState>(seed_, tavik::state::app::DEFAULT_UNDO_LIMIT,
                                                                 std::move(cache));
        tavik::runtime::block_on([](tavik::state::app::AppState& s) -> tavik::runtime::Task<void> {
            auto id = co_await s.project.project_id.write();
            *id = kProjectId;
        }(*window_));
        if (!window_->project.local_catalog.set(catalog_)) fail("the window's catalogue was already set");
        app_.managed().manage(std::make_shared<tavik::state::LocalProjectCatalogSlot>(catalog_));
        sessions_ = std::make_shared<tavik::state::ProjectSessions>(window_);
        tavik::state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<tavik::mlt::MltRuntime>(tavik_bench::mlt_runtime()));
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The first `count` stills, in name order.
    std::vector<std::string> paths(int count) const {
        return {stills_.begin(), stills_.begin() + std::min<std::size_t>(count, stills_.size())};
    }
    const fs::path& root() const { return root_; }
    tavik_bench::SilentApp& app() { return app_; }
    const std::shared_ptr<tavik::state::ProjectSession>& session() const { return sessions_->main(); }

    // The window's project and the catalogue's head back to the empty bin.
    bool reset() {
        return tavik::runtime::block_on([](Fixture& f) -> tavik::runtime::Task<bool> {
            auto project = co_await f.window_->project.project.write();
            if (project->media_items.empty() && project->media_folders.empty()) co_return true;
            *project = f.seed_;
            auto persisted = co_await media::bin_state::persist(*f.window_, *project, "bench-reset");
            co_return persisted.has_value();
        }(*this));
    }

    std::size_t items_in_project() {
        return tavik::runtime::block_on([](tavik::state::app::AppState& s) -> tavik::runtime::Task<std::size_t> {
            co_return (co_await s.project.project.read())->media_items.size();
        }(*window_));
    }

private:
    // One ffmpeg run writes every still; frame N gets red N mod 256 and
    // green 64 × (N div 256), so no two files have the same picture.
    void make_stills(const fs::path& dir) {
        fs::create_directories(dir);
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"color=c=black:size=16x16:rate=25,format=gbrp,"
            "geq=r='mod(N,256)':g='mod(trunc(N/256)*64,256)':b='128'\" -frames:v " + std::to_string(kFiles) +
            " '" + (dir / "still-%04d.png").string() + "'";
        if (std::system(command.c_str()) != 0) fail("ffmpeg could not make the stills");
        for (const auto& entry : fs::directory_iterator(dir)) stills_.push_back(entry.path().string());
        std::sort(stills_.begin(), stills_.end());
        if (stills_.size() != static_cast<std::size_t>(kFiles)) fail("ffmpeg made the wrong number of stills");
    }

    fs::path folder_;
    fs::path root_;
    std::vector<std::string> stills_;
    tavik::types::ProjectState seed_;
    tavik::state::LocalProjectCatalog catalog_ = tavik::state::LocalProjectCatalog::unavailable("unset");
    tavik_bench::SilentApp app_;
    std::shared_ptr<tavik::state::app::AppState> window_;
    std::shared_ptr<tavik::state::ProjectSessions> sessions_;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// What the page sends: the paths, the project it believes is open, and that
// the files it cannot import are to be reported.
void import_files(benchmark::State& state, int count) {
    Fixture& f = fixture();
    const std::vector<std::string> paths = f.paths(count);
    for (auto _ : state) {
        state.PauseTiming();
        if (!f.reset()) {
            state.SkipWithError("the project could not be put back to its empty bin");
            break;
        }
        state.ResumeTiming();
        auto answer = tavik::runtime::block_on(media::import::import_media(
            &f.app(), f.session(), paths, f.root().string(), std::nullopt, std::nullopt, true));
        if (!answer) {
            state.SkipWithError(answer.error().to_string().c_str());
            break;
        }
        state.PauseTiming();
        const auto outcome = tavik::json::from_text<media::import::ImportOutcome>(answer->text);
        bool whole = outcome && outcome->items.size() == paths.size() && outcome->failures.empty();
        // The items of the files probed on the other side, in their order.
        for (std::size_t i = 0; whole && i < paths.size(); ++i) whole = outcome->items[i].file_path == paths[i];
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("the import answered with the wrong number of items");
            break;
        }
        benchmark::DoNotOptimize(answer->text.data());
    }
    state.counters["files"] = static_cast<double>(f.items_in_project());
}

void BM_import_1000(benchmark::State& state) { import_files(state, kFiles); }
void BM_import_100(benchmark::State& state) { import_files(state, kFewer); }

// The probe the import asks the engine for, file by file, at the priority
// the import's probe passes.
void BM_probe_1000(benchmark::State& state) {
    const std::vector<std::string> paths = fixture().paths(kFiles);
    const tavik::mlt::MltRuntime& runtime = tavik_bench::mlt_runtime();
    for (auto _ : state) {
        for (const std::string& path : paths) {
            auto probed = runtime.probe_media_with_priority(path, tavik::mlt::RenderPriority::Foreground);
            if (!probed) {
                state.SkipWithError(probed.error().message().c_str());
                return;
            }
            benchmark::DoNotOptimize(probed->duration_seconds);
        }
    }
}

BENCHMARK(BM_probe_1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_import_1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_import_100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The import still builds the text of its log span (every path of the
    // batch); only lines below warning are kept off the report. TAVIK_LOG
    // set by the caller wins.
    ::setenv("TAVIK_LOG", "warn", 0);
    Fixture& f = fixture();
    // The engine's first producer loads its modules; neither side pays it.
    if (!tavik_bench::mlt_runtime().probe_media_with_priority(f.paths(1).front(), tavik::mlt::RenderPriority::Foreground)) {
        fail("the engine could not probe a still");
    }
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_import_1000", "BM_probe_1000", "import_media / media probe alone, 1,000 stills", 1.3},
         {"BM_import_1000", "BM_import_100", "import_media 1,000 stills / 100 stills (linear: 10)"}},
        3);
}
