// The agent's export tools as the dispatcher runs them: the export path up
// to the queueing, and the status path with its wait.

#include <algorithm>
#include <optional>
#include <variant>

#include "agent/tools/export_settings_fill.hpp"
#include "agent/tools/project_export.hpp"
#include "agent/tools/sequence_tidy.hpp"
#include "commands/export_agent.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools::project_export {

namespace {

namespace status_kind = export_types::render_status;

struct ChosenSequence {
    utils::Uuid id;
    export_settings_fill::SequenceFormat format;
};

// The named sequence, or the active one, with its frame format.
runtime::Task<std::expected<ChosenSequence, std::string>> chosen_sequence(state::app::AppState& state,
                                                                          std::optional<utils::Uuid> named) {
    auto project = co_await state.project.project.read();
    const std::optional<utils::Uuid> id = named ? named : project->active_sequence_id;
    if (!id) co_return std::unexpected(std::string("no sequence is open: name one with sequence_id"));
    for (const types::Sequence& sequence : project->sequences) {
        if (sequence.id == *id) {
            co_return ChosenSequence{*id, {sequence.width, sequence.height, sequence.fps}};
        }
    }
    co_return std::unexpected(std::string("export sequence does not belong to the current Project"));
}

constexpr std::string_view kNotReadyToExport =
    "export refused: the timeline is not ready to hand over. Fix each issue in `tidy`, then export again. If the "
    "user wants a layout kept as it is, tell them to export it from the Export dialog.";

// The tidy check over what the export covers; nothing when the timeline may
// go out. A sequence gone meanwhile is left to the queueing's own check.
runtime::Task<std::optional<ToolResult>> export_readiness(state::app::AppState& state, utils::Uuid sequence_id,
                                                          const types::export_::ExportSettings& settings) {
    auto project = co_await state.project.project.read();
    const auto found = std::find_if(project->sequences.begin(), project->sequences.end(),
                                    [&](const types::Sequence& s) { return s.id == sequence_id; });
    if (found == project->sequences.end()) co_return std::nullopt;
    auto issues = sequence_tidy::export_issues(*found, settings);
    if (!issues) co_return failure(issues.error());
    if (issues->empty()) co_return std::nullopt;
    const nlohmann::json body{{"error", kNotReadyToExport}, {"tidy", std::move(*issues)}};
    co_return ToolResult{body.dump(), true};
}

bool unfinished(const export_types::RenderStatus& status) {
    return std::holds_alternative<status_kind::Pending>(status) || std::holds_alternative<status_kind::Rendering>(status);
}

runtime::Task<ToolResult> export_path(std::string args, platform::AppHandle* app,
                                      std::shared_ptr<state::app::AppState> state) {
    auto read = json::from_text<ExportArgs>(args);
    if (!read) co_return failure("invalid export args: " + read.error().to_string());
    auto choosing = chosen_sequence(*state, read->sequence_id);
    auto sequence = co_await std::move(choosing);
    if (!sequence) co_return failure(sequence.error());
    auto settings = export_settings_fill::complete(read->settings, sequence->format);
    if (!settings) co_return failure("invalid export args: settings: " + settings.error());
    auto checking = export_readiness(*state, sequence->id, *settings);
    std::optional<ToolResult> not_ready = co_await std::move(checking);
    if (not_ready) co_return std::move(*not_ready);
    if (app == nullptr) co_return failure(export_agent::rejected("export lost its project session"));
    export_agent::AgentExport job{read->request_id.key, sequence->id, std::move(read->output_path),
                                  std::move(*settings)};
    auto starting = export_agent::start(*app, std::move(state), std::move(job));
    Result<export_types::RenderQueueItem> item = co_await std::move(starting);
    if (!item) co_return failure(item.error());
    co_return receipt(*item);
}

}  // namespace

runtime::Task<ToolResult> observe_export(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                         ToolCtx ctx, StatusArgs args, std::chrono::steady_clock::duration wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool reported = false;
    for (;;) {
        if (ctx.is_cancelled()) co_return failure(kWaitCancelled);
        auto finding = export_agent::status(state, args.job_id);
        Result<std::optional<export_types::RenderQueueItem>> job = co_await std::move(finding);
        if (!job) co_return failure(job.error());
        if (!*job) co_return failure(kJobNotFound);
        auto requiring = export_agent::require_sequence(*state, (*job)->sequence_id);
        Result<void> owned = co_await std::move(requiring);
        if (!owned) co_return failure(owned.error());
        if (!unfinished((*job)->status) || !args.wait_for_completion || std::chrono::steady_clock::now() >= deadline) {
            co_return receipt(**job);
        }
        if (!reported && app != nullptr) {
            ctx.progress(*app, "Waiting for export", 0, 1);
            reported = true;
        }
        auto pausing = runtime::sleep_for(kStatusPoll);
        co_await std::move(pausing);
    }
}

runtime::Task<ToolResult> execute(std::string name, std::string args, platform::AppHandle* app,
                                  std::shared_ptr<state::app::AppState> state, ToolCtx ctx) {
    if (!state) co_return failure(export_agent::rejected("no project open"));
    if (name == "get_export_status") {
        auto read = status_args(args);
        if (!read) co_return failure(read.error());
        auto observing = observe_export(app, std::move(state), std::move(ctx), *read, kStatusWait);
        ToolResult result = co_await std::move(observing);
        co_return result;
    }
    auto exporting = export_path(std::move(args), app, std::move(state));
    ToolResult result = co_await std::move(exporting);
    co_return result;
}

}  // namespace tavik::commands::agent_tools::project_export
