// The atomic workspace writer on a generated project of 10,000 clips in 20
// sequences: a write after an edit to one sequence against the window's
// first write, which writes and syncs every file. The record of written
// files is what makes the second one cheap; the ratio should stay far
// below 1, and the number of files each wrote is printed after the ratios.
// The rendering, which every save does in full before the writer runs, is
// measured beside them.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "persistence/dirs.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "generated_workspace.hpp"
#include "ratio_report.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace {

using namespace tavik_bench;
namespace fs = std::filesystem;
namespace project = tavik::commands::project;

constexpr int kBenchSequences = 20;

struct Workspace {
    fs::path root;
    tavik::types::ProjectState project;
    std::optional<project::WorkspaceLifecycleLock> lock;
    std::size_t first_written = 0;
    std::size_t edit_written = 0;
    std::size_t rendered_files = 0;

    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "tavik-writer-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = fs::path(pattern) / "Film";
        fs::create_directories(root);
        project = generated_project(root, kSmall, kBenchSequences);
        auto held = project::acquire_workspace_lifecycle_lock(root);
        if (!held) std::abort();
        lock = std::move(*held);
    }
    ~Workspace() {
        lock.reset();
        std::error_code ignored;
        fs::remove_all(root.parent_path(), ignored);
    }

    project::RenderedWorkspace render() {
        auto rendered = project::render_workspace(project, root);
        if (!rendered) std::abort();
        rendered_files = rendered->files.size();
        return std::move(*rendered);
    }

    std::size_t write(const project::RenderedWorkspace& rendered, tavik::state::app::AppState& state) {
        auto written = tavik::runtime::block_on(project::write_workspace_atomic_locked(std::nullopt, rendered, state, *lock));
        if (!written) {
            std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
            std::abort();
        }
        return *written;
    }

    // One clip of one sequence changes; every other file renders as before.
    void edit(int n) {
        auto* clip = project.sequences[7].tracks[0].clips[0].get_if<tavik::types::clip::Clip>();
        clip->opacity = tavik::types::Static<double>{n % 2 == 0 ? 0.5 : 1.0};
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// The writer alone: the rendering, the same for both, is done outside the
// timing.
void first_write(benchmark::State& bench) {
    Workspace& w = workspace();
    const project::RenderedWorkspace rendered = w.render();
    for (auto _ : bench) {
        bench.PauseTiming();
        auto state = tavik::state::app::AppState::create({}, 10);  // an empty record: every file
        bench.ResumeTiming();
        w.first_written = w.write(rendered, *state);
    }
}

void write_after_one_edit(benchmark::State& bench) {
    Workspace& w = workspace();
    auto state = tavik::state::app::AppState::create({}, 10);
    w.write(w.render(), *state);
    int n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        w.edit(++n);
        const project::RenderedWorkspace rendered = w.render();
        bench.ResumeTiming();
        w.edit_written = w.write(rendered, *state);
    }
}

void render_only(benchmark::State& bench) {
    Workspace& w = workspace();
    for (auto _ : bench) {
        auto rendered = project::render_workspace(w.project, w.root);
        benchmark::DoNotOptimize(rendered);
    }
}

}  // namespace

BENCHMARK(first_write)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(write_after_one_edit)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(render_only)->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"write_after_one_edit", "first_write", "workspace write after editing one sequence / first write"},
         {"render_only", "first_write", "rendering (done by every save) / first write"}},
        [] {
            const Workspace& w = workspace();
            std::printf("files written: first write %zu of %zu, after editing one sequence %zu of %zu\n",
                        w.first_written, w.rendered_files, w.edit_written, w.rendered_files);
        });
}
