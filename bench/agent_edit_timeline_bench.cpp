// `edit_timeline` with 200 commands on a 10,000-clip sequence against the
// same commands applied through bare edit transactions, one each, on the
// same project: the batch's dry run on a copy, its removal count, the
// rollback snapshot and the step boundaries must stay within 2.5x. Both
// sides must leave every labelled clip with the colour asked.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/tools.hpp"
#include "generated_workspace.hpp"
#include "edit/edit_command.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "silent_app.hpp"

namespace {

namespace agent = tavik::commands::agent_tools;
using nlohmann::json;

constexpr int kBatch = 200;

std::shared_ptr<tavik::state::app::AppState> edit_bench_state() {
    return tavik::state::app::AppState::create(
        tavik_bench::generated_project(std::filesystem::temp_directory_path(), tavik_bench::kSmall, 1), 20);
}

// 200 clips of the sequence, spread over its five lanes, each given `colour`.
std::vector<json> label_commands(const std::string& colour) {
    std::vector<json> commands;
    for (int i = 0; i < kBatch; ++i) {
        commands.push_back({{"type", "SetClipLabel"},
                            {"clip_id", tavik_bench::numbered(4, static_cast<unsigned>(i * 47)).to_string()},
                            {"label_color", colour}});
    }
    return commands;
}

bool labelled(tavik::state::app::AppState& app, const std::string& colour) {
    return tavik::runtime::block_on([&]() -> tavik::runtime::Task<bool> {
        auto project = co_await app.project.project.read();
        std::size_t found = 0;
        for (const auto& track : project->sequences.front().tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<tavik::types::clip::Clip>();
                if (clip != nullptr && clip->label_color == colour) ++found;
            }
        }
        co_return found == kBatch;
    }());
}

const char* colour_of(std::size_t round) { return round % 2 == 0 ? "#ff0000" : "#00ff00"; }

void BM_EditTimelineBatch(benchmark::State& state) {
    auto app_state = edit_bench_state();
    tavik_bench::SilentApp app;
    std::size_t round = 0;
    for (auto _ : state) {
        const std::string args = json{{"commands", label_commands(colour_of(round))}}.dump();
        auto outcome = tavik::runtime::block_on(agent::execute_tool("edit_timeline", args, app, app_state, false));
        if (outcome.is_error) {
            state.SkipWithError(outcome.result.c_str());
            return;
        }
        ++round;
    }
    if (!labelled(*app_state, colour_of(round - 1))) state.SkipWithError("the batch did not label every clip");
}

tavik::runtime::Task<bool> bare_transactions(tavik::platform::AppHandle& app,
                                             std::shared_ptr<tavik::state::app::AppState> state,
                                             std::vector<json> commands) {
    for (json& value : commands) {
        auto command = tavik::commands::edit::read_edit_command(value);
        if (!command) co_return false;
        auto begun = co_await tavik::commands::sequence::SequenceEdit::begin(state, std::nullopt);
        if (!begun) co_return false;
        auto applied = begun->apply(*command, &tavik::commands::sequence::apply_agent_command);
        if (!applied) co_return false;
        std::optional<tavik::commands::sequence::SequenceTracksDelta> delta = std::move(applied->delta);
        begun->record_history(std::move(*command), std::move(applied->inverse_commands),
                              std::move(applied->restore_action));
        std::optional<tavik::types::Sequence> whole;
        if (!delta) whole = begun->sequence();
        co_await std::move(*begun).commit(false);
        if (delta) {
            agent::tools::emit_sequence_updated_delta(app, *delta);
        } else {
            agent::tools::emit_sequence_updated(app, *whole);
        }
    }
    co_return true;
}

void BM_BareEditTransactions(benchmark::State& state) {
    auto app_state = edit_bench_state();
    tavik_bench::SilentApp app;
    std::size_t round = 0;
    for (auto _ : state) {
        if (!tavik::runtime::block_on(bare_transactions(app, app_state, label_commands(colour_of(round))))) {
            state.SkipWithError("a bare transaction failed");
            return;
        }
        ++round;
    }
    if (!labelled(*app_state, colour_of(round - 1))) state.SkipWithError("the transactions did not label every clip");
}

BENCHMARK(BM_BareEditTransactions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditTimelineBatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
