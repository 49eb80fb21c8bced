// The whole multi-file save without a catalogue (layout gate, snapshot and
// token, rendering, timeline plan, the atomic write, apply and the history
// commit) of a generated project of 10,000 clips in 20 sequences: a save
// after an edit to one sequence against the first save of a window, which
// writes and syncs every file. The files each save wrote are printed after
// the ratio. Every save copies, fingerprints, renders and plans the whole
// project in memory, so the ratio stays near 1 even though the edited save
// writes a handful of files; the writer alone, where the skipped files
// show, is measured in workspace_writer_bench.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "persistence/save/save_multifile.hpp"
#include "generated_workspace.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace {

using namespace tavik_bench;
namespace fs = std::filesystem;
namespace project = tavik::commands::project;
using tavik::state::app::AppState;

constexpr int kBenchSequences = 20;

// Inode and modification time of every file under the sidecar (the store
// left out), to count what a save rewrote: the writer renames a new file
// into place, so either changes even within one clock tick.
using FileMarks = std::map<fs::path, std::pair<ino_t, fs::file_time_type>>;

FileMarks sidecar_times(const fs::path& root) {
    FileMarks times;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / ".tavik", ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (it->is_regular_file(ec) && ::stat(it->path().c_str(), &st) == 0) {
            times[it->path()] = {st.st_ino, it->last_write_time(ec)};
        }
    }
    return times;
}

std::size_t rewritten(const FileMarks& before, const FileMarks& after) {
    std::size_t n = 0;
    for (const auto& [path, time] : after) {
        auto found = before.find(path);
        if (found == before.end() || found->second != time) ++n;
    }
    return n;
}

struct Workspace {
    fs::path root;
    tavik::types::ProjectState saved;  // the project as its first save left it
    std::size_t first_written = 0;
    std::size_t edit_written = 0;
    std::size_t files = 0;

    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "tavik-save-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = fs::path(pattern) / "Film";
        auto window = AppState::create(generated_project(root, kSmall, kBenchSequences), 10);
        save(*window);
        saved = live(*window);
        files = sidecar_times(root).size();
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root.parent_path(), ignored);
    }

    void save(AppState& window) {
        auto done = tavik::runtime::block_on(project::save_multifile(root, window, nullptr, std::nullopt, std::nullopt));
        if (!done) {
            std::fprintf(stderr, "%s\n", done.error().to_string().c_str());
            std::abort();
        }
    }

    static tavik::types::ProjectState live(AppState& window) {
        return tavik::runtime::block_on([&]() -> tavik::runtime::Task<tavik::types::ProjectState> {
            auto held = co_await window.project.project.read();
            co_return *held;
        }());
    }

    // A window that has the saved project open, its writer's record empty.
    std::shared_ptr<AppState> opened() const {
        auto window = AppState::create(saved, 10);
        tavik::runtime::block_on(window->project.install_storage_mode(tavik::state::app::ProjectStorageMode::SplitWorkspace));
        return window;
    }

    // One clip of one sequence changes; every other file renders as before.
    static void edit(AppState& window, int n) {
        tavik::runtime::block_on([&]() -> tavik::runtime::Task<void> {
            auto held = co_await window.project.project.write();
            auto* clip = held->sequences[7].tracks[0].clips[0].get_if<tavik::types::clip::Clip>();
            clip->opacity = tavik::types::Static<double>{n % 2 == 0 ? 0.5 : 1.0};
            held->is_dirty = true;
        }());
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void first_save(benchmark::State& bench) {
    Workspace& w = workspace();
    for (auto _ : bench) {
        bench.PauseTiming();
        auto window = w.opened();
        auto before = sidecar_times(w.root);
        bench.ResumeTiming();
        w.save(*window);
        bench.PauseTiming();
        w.first_written = rewritten(before, sidecar_times(w.root));
        bench.ResumeTiming();
    }
}

void save_after_one_edit(benchmark::State& bench) {
    Workspace& w = workspace();
    auto window = w.opened();
    w.save(*window);
    int n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        Workspace::edit(*window, ++n);
        auto before = sidecar_times(w.root);
        bench.ResumeTiming();
        w.save(*window);
        bench.PauseTiming();
        w.edit_written = rewritten(before, sidecar_times(w.root));
        bench.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(first_save)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(save_after_one_edit)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"save_after_one_edit", "first_save", "multi-file save after editing one sequence / first save"}},
        [] {
            const Workspace& w = workspace();
            std::printf("files written (of %zu in .tavik): first save %zu, after editing one sequence %zu\n", w.files,
                        w.first_written, w.edit_written);
        });
}
