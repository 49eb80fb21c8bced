// Opening generated workspaces of 10,000 and 50,000 clips into a window
// through the whole open road (open_project_path_with_policy), by both of
// its roads, against the bridge reading the same folder into a project
// (workspace_to_project) in the same run:
//   folder road     the catalogue does not know the folder yet: loaded from
//                   disk, adopted, installed (the catalogue forgets the
//                   project again between runs, outside the timing);
//   catalogue road  the project is registered: rebuilt from the catalogue's
//                   timeline, installed.
// The per-clip ratio of the large workspace to the small one says how the
// cost grows: about 1 is linear. Both workspaces have the shape of
// workspace_open_save_bench: 50 lanes of clips over 200 sources.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bridge/project_workspace_files.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/project/new_open.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "platform/app_handle.hpp"
#include "generated_workspace.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"

namespace {

using namespace tavik_bench;
namespace fs = std::filesystem;
using tavik::types::Time;
using tavik::types::project_model::ProjectId;

// Writes the workspace of `project` as a save writes it, with a stable id.
void write_workspace(const fs::path& root, tavik::types::ProjectState project, const ProjectId& id) {
    project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    auto set = tavik::bridge::project_to_workspace_files(project, root);
    if (!set) std::abort();
    for (const auto& [path, text] : tavik::bridge::print_workspace_files(*set)) write_file(path, text);
    tavik::bridge::sidecar::AppMeta meta = tavik::bridge::sidecar::extract_app_meta(project, std::nullopt);
    meta.version = 3;
    meta.name = project.project_info.name;
    auto meta_text = tavik::bridge::sidecar::write_app_meta_pretty(meta);
    if (!meta_text) std::abort();
    auto json = nlohmann::json::parse(*meta_text);
    json["project_id"] = id.to_string();
    write_file(root / ".tavik" / "meta.json", json.dump(2) + "\n");
}

// The shell as far as an open needs it: events go nowhere.
class BenchApp final : public tavik::platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const nlohmann::json&) override { return true; }
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

std::shared_ptr<tavik::state::app::AppState> window_state() {
    auto cache = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
        std::in_place, "mlt frame cache", fs::path{}, tavik::state::app::MLT_FRAME_CACHE_MEMORY_BUDGET,
        tavik::state::app::MLT_FRAME_CACHE_DISK_BUDGET);
    tavik::types::ProjectState untitled;
    untitled.project_info.name = "Untitled";
    return std::make_shared<tavik::state::app::AppState>(std::move(untitled), tavik::state::app::DEFAULT_UNDO_LIMIT,
                                                          std::move(cache));
}

// Per size: one folder for each road, in one private folder that also holds
// the per-user folders and the catalogue.
class Fixture {
public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tavik-open-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        fs::create_directories(folder_ / "runtime");
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);
        auto catalog = tavik::state::LocalProjectCatalog::initialize(folder_ / "data" / "tavik");
        if (!catalog.available()) std::abort();
        repository_ = *catalog.repository();
        app_.managed().manage(std::make_shared<tavik::state::LocalProjectCatalogSlot>(catalog));
        for (int clips : {kSmall, kLarge}) {
            for (const char* road : {"folder", "catalog"}) {
                const fs::path root = this->root(road, clips);
                const ProjectId id = ProjectId::random();
                write_workspace(root, generated_project(root, clips), id);
                ids_.emplace(root.string(), id);
            }
        }
    }
    ~Fixture() { fs::remove_all(folder_); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    fs::path root(const char* road, int clips) const { return folder_ / (std::string(road) + "-" + std::to_string(clips)); }
    const ProjectId& id(const fs::path& root) const { return ids_.at(root.string()); }
    BenchApp& app() { return app_; }
    tavik::state::LocalProjectCatalog::Repository& repository() { return *repository_; }

private:
    fs::path folder_;
    BenchApp app_;
    std::shared_ptr<tavik::state::LocalProjectCatalog::Repository> repository_;
    std::map<std::string, ProjectId> ids_;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bool open_once(benchmark::State& state, const fs::path& root,
               const std::shared_ptr<tavik::state::app::AppState>& shared) {
    auto opened = tavik::runtime::block_on(tavik::commands::project::open_project_path_with_policy(
        fixture().app(), shared, root.string(), std::nullopt, std::nullopt,
        tavik::commands::project::OpenPolicy::Replace));
    if (!opened || !*opened) {
        state.SkipWithError(opened ? "the open declined" : opened.error().to_string().c_str());
        return false;
    }
    benchmark::DoNotOptimize(opened);
    return true;
}

void open_folder_road(benchmark::State& state, int clips) {
    const fs::path root = fixture().root("folder", clips);
    const ProjectId id = fixture().id(root);
    auto window = window_state();
    for (auto _ : state) {
        state.PauseTiming();
        (void)fixture().repository().forget_project(id);
        state.ResumeTiming();
        if (!open_once(state, root, window)) break;
    }
}

void open_catalog_road(benchmark::State& state, int clips) {
    const fs::path root = fixture().root("catalog", clips);
    auto window = window_state();
    // The first open adopts the folder; every later one rebuilds it from
    // the catalogue.
    if (!open_once(state, root, window)) return;
    for (auto _ : state) {
        if (!open_once(state, root, window)) break;
    }
}

void bridge_read(benchmark::State& state, int clips) {
    const fs::path root = fixture().root("folder", clips);
    for (auto _ : state) {
        auto project = tavik::bridge::workspace_to_project(root);
        if (!project) state.SkipWithError(project.error().display().c_str());
        benchmark::DoNotOptimize(project);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fixture();
    for (int clips : {kSmall, kLarge}) {
        const std::string n = std::to_string(clips);
        benchmark::RegisterBenchmark(("bridge_" + n).c_str(), bridge_read, clips)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
        benchmark::RegisterBenchmark(("open_folder_" + n).c_str(), open_folder_road, clips)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
        benchmark::RegisterBenchmark(("open_catalog_" + n).c_str(), open_catalog_road, clips)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavik::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* road : {"folder", "catalog"}) {
        for (int clips : {kSmall, kLarge}) {
            const std::string n = std::to_string(clips);
            const double open = reporter.time(std::string("open_") + road + "_" + n);
            const double bridge = reporter.time("bridge_" + n);
            if (open > 0 && bridge > 0) {
                std::printf("%s road / workspace_to_project, %d clips: %.3f (aim <= 1.5)\n", road, clips,
                            open / bridge);
            }
        }
    }
    const double scale = static_cast<double>(kLarge) / kSmall;
    for (const char* what : {"open_folder", "open_catalog", "bridge"}) {
        const double small = reporter.time(std::string(what) + "_" + std::to_string(kSmall));
        const double large = reporter.time(std::string(what) + "_" + std::to_string(kLarge));
        if (small > 0 && large > 0) {
            std::printf("%s, per clip, %d clips / %d clips: %.3f\n", what, kLarge, kSmall, large / small / scale);
        }
    }
    return 0;
}
