// Opening generated workspaces of 1,000, 10,000 and 50,000 clips into a
// window through the whole open road (open_project_path_with_policy), by both
// of its roads, against the bridge reading the same folder into a project
// (workspace_to_project) in the same run:
//   folder road     the catalogue does not know the folder yet: loaded from
//                   disk, adopted, installed (the catalogue forgets the
//                   project again between runs, outside the timing);
//   catalogue road  the project is registered: rebuilt from the catalogue's
//                   timeline, installed.
// Every open is checked against the bridge's project (the same sequences,
// settings, active sequence, bins and media items, by id and file) before
// its time counts, and before any run the timeline text the folder road
// stores, written from the records, against the value tree's canonical text
// of the same project. The runs alternate and the
// figures are their medians. Ten times the clips should cost at most 5.5
// times the time (10 is linear); the catalogue road aims at 0.3 s for
// 10,000 clips and 1.5 s for 50,000.
//
// Memory: the heap's peak during one open, above what was held before it
// (every operator new counted by its usable size), for each road and size
// beside the bridge's, and how it grows; then the run's peak resident size.
// Both workspaces have the shape of workspace_open_save_bench: 50 lanes of
// clips over 200 sources.

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bridge/project_workspace_files.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/project/new_open.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "platform/app_handle.hpp"
#include "generated_workspace.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "silent_app.hpp"

// ---- the heap held, and its peak --------------------------------------------

namespace {
std::atomic<std::int64_t> g_heap_live{0};
std::atomic<std::int64_t> g_heap_peak{0};

void count_allocation(void* p) {
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = g_heap_live.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
}  // namespace

// The replaced global allocation functions pair malloc with free; GCC cannot
// see that they replace the defaults. The array and nothrow forms call these.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    count_allocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_heap_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace tavik_bench;
namespace fs = std::filesystem;
using tavik::types::Time;
using tavik::types::project_model::ProjectId;

constexpr int kSizes[] = {1000, 10000, 50000};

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

// The folder road stores the timeline's canonical text written straight
// from the records; its digest is taken over those bytes, so they must be
// the ones the value tree printed, here on the benchmark's own projects.
void check_timeline_text(const tavik::types::ProjectState& project) {
    auto tree = tavik::commands::project::timeline_persistence(project);
    auto text = tavik::commands::project::timeline_persistence_text(project);
    if (!tree || !text) std::abort();
    auto printed = tavik::json::to_canonical_json(tree->snapshot);
    if (!printed || *printed != text->snapshot_text) {
        std::fprintf(stderr, "the timeline text written from the records is not the tree's canonical text\n");
        std::abort();
    }
}

// What an open must answer for a size: the bridge's timeline, bins and
// media files. The rest of a media item is what the open finds out about
// the file on this machine (proxies, thumbnails), not what the folder says.
struct Expected {
    tavik::types::ProjectState project;

    // Empty when `opened` answers the bridge's project, else what differs.
    std::string mismatch(const tavik::types::ProjectState& opened) const {
        if (opened.sequences != project.sequences) return "sequences";
        if (opened.project_settings != project.project_settings) return "project settings";
        if (opened.active_sequence_id != project.active_sequence_id) return "active sequence";
        if (opened.media_folders != project.media_folders) return "bins";
        if (opened.media_items.size() != project.media_items.size()) return "number of media items";
        for (std::size_t i = 0; i < project.media_items.size(); ++i) {
            const auto& want = project.media_items[i];
            const auto& got = opened.media_items[i];
            const char* part = got.id != want.id                 ? "id"
                               : got.file_path != want.file_path   ? "file"
                               : got.media_info != want.media_info ? "media info"
                                                                   : nullptr;
            if (part != nullptr) return std::string(part) + " of media item " + std::to_string(i) + ": " + got.file_path;

        }
        return {};
    }
};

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
        for (int clips : kSizes) {
            for (const char* road : {"folder", "catalog"}) {
                const fs::path root = this->root(road, clips);
                const ProjectId id = ProjectId::random();
                write_workspace(root, generated_project(root, clips), id);
                ids_.emplace(root.string(), id);
                // Each folder's media lie in it, so each has its own answer.
                auto read = tavik::bridge::workspace_to_project(root);
                if (!read) std::abort();
                check_timeline_text(*read);
                expected_.emplace(root.string(), Expected{std::move(*read)});
            }
        }
    }
    ~Fixture() { fs::remove_all(folder_); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    fs::path root(const char* road, int clips) const { return folder_ / (std::string(road) + "-" + std::to_string(clips)); }
    const ProjectId& id(const fs::path& root) const { return ids_.at(root.string()); }
    const Expected& expected(const fs::path& root) const { return expected_.at(root.string()); }
    SilentApp& app() { return app_; }
    tavik::state::LocalProjectCatalog::Repository& repository() { return *repository_; }

private:
    fs::path folder_;
    SilentApp app_;
    std::shared_ptr<tavik::state::LocalProjectCatalog::Repository> repository_;
    std::map<std::string, ProjectId> ids_;
    std::map<std::string, Expected> expected_;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One open; the reason it failed or answered something else, empty when it
// answered the bridge's project.
std::string open_once(const fs::path& root, const std::shared_ptr<tavik::state::app::AppState>& window,
                      benchmark::State* state = nullptr) {
    auto opened = tavik::runtime::block_on(tavik::commands::project::open_project_path_with_policy(
        fixture().app(), window, root.string(), std::nullopt, std::nullopt,
        tavik::commands::project::OpenPolicy::Replace));
    if (state != nullptr) state->PauseTiming();
    std::string failure;
    if (!opened) {
        failure = opened.error().to_string();
    } else if (!*opened) {
        failure = "the open declined";
    } else if (const std::string differs = fixture().expected(root).mismatch(**opened); !differs.empty()) {
        failure = "the open answered other " + differs + " than the bridge reads";
    }
    opened = {};
    if (state != nullptr) state->ResumeTiming();
    return failure;
}

void open_folder_road(benchmark::State& state, int clips) {
    const fs::path root = fixture().root("folder", clips);
    const ProjectId id = fixture().id(root);
    auto window = untitled_window();
    for (auto _ : state) {
        state.PauseTiming();
        (void)fixture().repository().forget_project(id);
        state.ResumeTiming();
        if (auto failure = open_once(root, window, &state); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
}

void open_catalog_road(benchmark::State& state, int clips) {
    const fs::path root = fixture().root("catalog", clips);
    auto window = untitled_window();
    // The first open adopts the folder; every later one rebuilds it from
    // the catalogue.
    if (const std::string adopted = open_once(root, window); !adopted.empty()) {
        state.SkipWithError(adopted.c_str());
        return;
    }
    for (auto _ : state) {
        if (auto failure = open_once(root, window, &state); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
}

void bridge_read(benchmark::State& state, int clips) {
    const fs::path root = fixture().root("folder", clips);
    for (auto _ : state) {
        auto project = tavik::bridge::workspace_to_project(root);
        state.PauseTiming();
        std::string failure;
        if (!project) {
            failure = project.error().display();
        } else if (const std::string differs = fixture().expected(root).mismatch(*project); !differs.empty()) {
            failure = "the bridge read other " + differs;
        }
        project = {};
        state.ResumeTiming();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
}

std::string name_of(const char* what, int clips) { return std::string(what) + "_" + std::to_string(clips); }

// The heap's peak while `work` runs, above what was held when it began, in
// MiB; negative when the work failed.
template <class Work>
double heap_peak_mib(Work work) {
    const std::int64_t before = g_heap_live.load();
    g_heap_peak.store(before);
    if (!work()) return -1;
    return static_cast<double>(g_heap_peak.load() - before) / (1024.0 * 1024.0);
}

void report_memory() {
    std::map<std::string, double> peak;
    for (int clips : kSizes) {
        const fs::path folder = fixture().root("folder", clips);
        const fs::path catalog = fixture().root("catalog", clips);
        peak[name_of("bridge", clips)] = heap_peak_mib([&] {
            auto project = tavik::bridge::workspace_to_project(folder);
            return project && fixture().expected(folder).mismatch(*project).empty();
        });
        (void)fixture().repository().forget_project(fixture().id(folder));
        peak[name_of("folder", clips)] = heap_peak_mib([&] { return open_once(folder, untitled_window()).empty(); });
        // The catalogue road's folder is registered by its timed runs.
        peak[name_of("catalog", clips)] =
            heap_peak_mib([&] { return open_once(catalog, untitled_window()).empty(); });
    }
    for (const char* what : {"bridge", "folder", "catalog"}) {
        for (int clips : kSizes) {
            const double mib = peak[name_of(what, clips)];
            const double bridge = peak[name_of("bridge", clips)];
            if (mib < 0) {
                std::printf("heap peak, %s, %d clips: not measured (the open failed)\n", what, clips);
            } else if (std::string_view(what) == "bridge") {
                std::printf("heap peak, bridge, %d clips: %.1f MiB\n", clips, mib);
            } else {
                std::printf("heap peak, %s road, %d clips: %.1f MiB, %.2f times the bridge's\n", what, clips, mib,
                            bridge > 0 ? mib / bridge : 0.0);
            }
        }
        const double small = peak[name_of(what, 10000)];
        const double large = peak[name_of(what, 50000)];
        if (small > 0 && large > 0) {
            std::printf("heap peak, %s, 50000 clips / 10000 clips: %.2f (linear: 5)\n", what, large / small);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size of the whole run: %.0f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    // The open logs a line per companion; only warnings and worse are kept.
    ::setenv("TAVIK_LOG", "warn", 0);
    fixture();
    for (int clips : kSizes) {
        benchmark::RegisterBenchmark(name_of("bridge", clips).c_str(), bridge_read, clips)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name_of("open_folder", clips).c_str(), open_folder_road, clips)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name_of("open_catalog", clips).c_str(), open_catalog_road, clips)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // The medians of each benchmark are printed with its repetitions.
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"open_folder_1000", "bridge_1000", "folder road / workspace_to_project, 1000 clips", 1.5},
         {"open_folder_10000", "bridge_10000", "folder road / workspace_to_project, 10000 clips", 1.5},
         {"open_folder_50000", "bridge_50000", "folder road / workspace_to_project, 50000 clips", 1.5},
         {"open_catalog_1000", "bridge_1000", "catalog road / workspace_to_project, 1000 clips", 1.5},
         {"open_catalog_10000", "bridge_10000", "catalog road / workspace_to_project, 10000 clips", 1.5},
         {"open_catalog_50000", "bridge_50000", "catalog road / workspace_to_project, 50000 clips", 1.5},
         {"open_folder_10000", "open_folder_1000", "folder road, 10000 clips / 1000 clips (linear: 10)", 5.5},
         {"open_folder_50000", "open_folder_10000", "folder road, 50000 clips / 10000 clips (linear: 5)"},
         {"open_catalog_10000", "open_catalog_1000", "catalog road, 10000 clips / 1000 clips (linear: 10)", 5.5},
         {"open_catalog_50000", "open_catalog_10000", "catalog road, 50000 clips / 10000 clips (linear: 5)"},
         {"bridge_10000", "bridge_1000", "workspace_to_project, 10000 clips / 1000 clips (linear: 10)", 5.5},
         {"bridge_50000", "bridge_10000", "workspace_to_project, 50000 clips / 10000 clips (linear: 5)"}},
        5, report_memory);
}
