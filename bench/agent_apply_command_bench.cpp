// The agent's edit path (`executor::apply_command`: the transaction, the
// clip count, the undo and journal entries, the commit and the page's
// event) moving one clip of a 10,000-clip sequence, against the bare edit
// transaction doing the same move (begin, apply, record, commit): what the
// tool path adds around the edit the page would make.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "agent/tools/executor.hpp"
#include "edit/edit_command_kinds.hpp"
#include "generated_workspace.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "sequence/sequence_edit.hpp"
#include "silent_app.hpp"
#include "state/app/app_state.hpp"

namespace {

namespace ce = tavik::commands::edit;
namespace types = tavik::types;
using tavik::runtime::Task;
using types::Time;

// One sequence: five lanes of 2,000 clips.
types::ProjectState bench_project() {
    return tavik_bench::generated_project(std::filesystem::path("/nonexistent/bench"), tavik_bench::kSmall, 1);
}

std::shared_ptr<tavik::state::app::AppState> window_with(types::ProjectState project) {
    auto state = tavik_bench::untitled_window();
    tavik::runtime::block_on([](auto s, types::ProjectState p) -> Task<void> {
        auto held = co_await s->project.project.write();
        *held = std::move(p);
    }(state, std::move(project)));
    return state;
}

// The last clip of the third lane, 10 s later or back home.
ce::EditCommand shift_last(const types::ProjectState& project, bool out) {
    const auto& track = project.sequences.front().tracks[2];
    const auto& last = track.clips.back();
    const Time home = last.timeline_in();
    return ce::MoveClip{last.id(), track.id, out ? home + Time::from_rational(10, 1) : home};
}

Task<bool> bare_transaction(std::shared_ptr<tavik::state::app::AppState> state, ce::EditCommand command) {
    auto edit = co_await tavik::commands::sequence::SequenceEdit::begin(state, std::nullopt);
    if (!edit) co_return false;
    auto applied = edit->apply(command, &tavik::commands::sequence::apply_agent_command);
    if (!applied) co_return false;
    edit->record_history(std::move(command), std::move(applied->inverse_commands), std::move(applied->restore_action));
    co_await std::move(*edit).commit(false);
    co_return true;
}

Task<types::Track> moved_track(std::shared_ptr<tavik::state::app::AppState> state) {
    auto project = co_await state->project.project.read();
    co_return project->sequences.front().tracks[2];
}

// One move out on each side from the same project gives the same track, or
// the process ends: a refused edit must not be timed.
void check_same_result() {
    static const bool checked = [] {
        const types::ProjectState project = bench_project();
        tavik_bench::SilentApp app;
        auto tool_side = window_with(project);
        auto bare_side = window_with(project);
        auto applied = tavik::runtime::block_on(
            tavik::commands::agent_tools::executor::apply_command(shift_last(project, true), app, tool_side, false));
        const bool bare = tavik::runtime::block_on(bare_transaction(bare_side, shift_last(project, true)));
        const types::Track tool_track = tavik::runtime::block_on(moved_track(tool_side));
        const types::Track bare_track = tavik::runtime::block_on(moved_track(bare_side));
        if (!applied || *applied != "{\"clip_count\":10000,\"ok\":true}" || !bare || !(tool_track == bare_track) ||
            tool_track == project.sequences.front().tracks[2]) {
            std::fprintf(stderr, "the tool path and the bare transaction do not make the same move\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void apply_command(benchmark::State& state) {
    check_same_result();
    const types::ProjectState project = bench_project();
    auto window = window_with(project);
    tavik_bench::SilentApp app;
    bool out = true;
    for (auto _ : state) {
        auto applied = tavik::runtime::block_on(
            tavik::commands::agent_tools::executor::apply_command(shift_last(project, out), app, window, false));
        if (!applied) {
            state.SkipWithError(applied.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(applied);
        out = !out;
    }
}

void bare_edit_transaction(benchmark::State& state) {
    check_same_result();
    const types::ProjectState project = bench_project();
    auto window = window_with(project);
    bool out = true;
    for (auto _ : state) {
        const bool done = tavik::runtime::block_on(bare_transaction(window, shift_last(project, out)));
        if (!done) {
            state.SkipWithError("the transaction refused the move");
            break;
        }
        out = !out;
    }
}

}  // namespace

BENCHMARK(apply_command)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_edit_transaction)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"apply_command", "bare_edit_transaction", "agent apply_command / bare edit transaction"}});
}
