#include "agent/tools/executor_captions.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/domain_ops/caption.hpp"
#include "agent/tools/domain_ops/caption_edit.hpp"
#include "agent/tools/domain_ops/caption_target.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/caption_doc_ops.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools::executor_captions {

namespace {

using domain_ops::caption_target::reject;
using domain_ops::caption_target::ResolvedCue;

ToolOutcome caption_tool_failed(std::string message) { return {tool_result::error_json(message), true}; }

bool caption_window_missing(const ToolCall& call) { return call.app == nullptr || !call.state; }

ToolOutcome caption_no_window(std::string_view tool) {
    return caption_tool_failed(std::string(tool) + " needs an open project window");
}

Result<std::string> caption_answer_text(const nlohmann::json& answer) {
    auto text = json::to_canonical_json(answer);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

// The active sequence, copied out under the read lock.
runtime::Task<Result<types::Sequence>> caption_active_sequence(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    co_return project->sequences[*index];
}

runtime::Task<Result<std::string>> apply_caption_edit(ToolCall& call, edit::EditCommand command) {
    auto applying = executor::apply_command(std::move(command), *call.app, call.state, call.staged_apply);
    Result<std::string> done = co_await std::move(applying);
    co_return done;
}

// A batch's commands worked out from the locked active sequence, with the
// answer read off the copy they were tried on.
struct CaptionBatch {
    std::vector<edit::EditCommand> commands;
    std::string answer;
};
using CaptionBatchPlan = std::function<Result<CaptionBatch>(const types::Sequence& sequence)>;

// Applies `command` to the trial copy the way the editor will, and keeps it
// for the batch; a refusal here means nothing has been applied yet.
Result<void> caption_try(types::Sequence& trial, std::vector<edit::EditCommand>& commands, edit::EditCommand command) {
    auto done = state::editor::dispatch_subtitle(trial, command);
    if (!done) return std::unexpected(reject("timeline edit failed: " + done.error().to_string()));
    commands.push_back(std::move(command));
    return {};
}

// Runs `plan` inside one edit transaction and applies every command it
// gives as the undo group `label`: either all of them land or none does, so
// a refused call leaves the project as it was.
runtime::Task<Result<std::string>> apply_caption_batch(ToolCall& call, std::string label, CaptionBatchPlan plan) {
    auto answer = std::make_shared<std::string>();
    domain_ops::ManyCommandsStep step =
        [plan = std::move(plan), answer](const types::Sequence& sequence) -> Result<std::vector<edit::EditCommand>> {
        Result<CaptionBatch> planned = plan(sequence);
        if (!planned) return std::unexpected(std::move(planned.error()));
        *answer = std::move(planned->answer);
        return std::move(planned->commands);
    };
    auto applying = domain_ops::apply_commands_in_undo_group(std::move(label), std::move(step), call);
    Result<std::size_t> applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return std::move(*answer);
}

// ---- add_caption --------------------------------------------------------

// Where the cue goes, creating a "Captions" document and making it the
// active one when the active document has nowhere to put it.
Result<domain_ops::caption_target::CaptionTarget> plan_caption_target(types::Sequence& trial,
                                                                       std::vector<edit::EditCommand>& commands) {
    auto target = domain_ops::caption_target::caption_target_in(trial);
    if (!target) {
        if (auto created = caption_try(trial, commands, edit::AddCaptionDocument{"Captions", std::nullopt}); !created) {
            return std::unexpected(std::move(created.error()));
        }
        const utils::Uuid made = trial.caption_documents.back().id;
        // The editor only makes a new document active when none is, and the
        // cue must go into the new one, not back to the one without a layer.
        if (trial.active_caption_document_id != made) {
            if (auto activated = caption_try(trial, commands, edit::SetActiveCaptionDocument{made}); !activated) {
                return std::unexpected(std::move(activated.error()));
            }
        }
        target = domain_ops::caption_target::caption_target_in(trial);
        if (!target || target->document_id != made) {
            return std::unexpected(reject("could not resolve a caption document/layer to add the cue to"));
        }
    } else if (trial.active_caption_document_id != target->document_id) {
        if (auto activated = caption_try(trial, commands, edit::SetActiveCaptionDocument{target->document_id});
            !activated) {
            return std::unexpected(std::move(activated.error()));
        }
    }
    return *target;
}

Result<CaptionBatch> plan_add_caption(const types::Sequence& sequence, const domain_ops::caption::AddCaptionArgs& args) {
    types::Sequence trial = sequence;
    CaptionBatch batch;
    auto target = plan_caption_target(trial, batch.commands);
    if (!target) return std::unexpected(std::move(target.error()));
    const domain_ops::caption_target::CaptionTarget chosen = *target;
    std::vector<utils::Uuid> earlier;
    if (const auto* layer = domain_ops::caption_target::find_layer(trial, chosen.document_id, chosen.file_id,
                                                                   chosen.layer_id)) {
        for (const auto& cue : layer->cues) earlier.push_back(cue.id);
    }
    auto added = caption_try(trial, batch.commands,
                             edit::AddCaptionCue{chosen.document_id, chosen.file_id, chosen.layer_id,
                                                 executor::seconds_to_time(args.start_sec),
                                                 executor::seconds_to_time(args.end_sec), args.text, chosen.style_id,
                                                 std::nullopt});
    if (!added) return std::unexpected(std::move(added.error()));
    const auto* layer =
        domain_ops::caption_target::find_layer(trial, chosen.document_id, chosen.file_id, chosen.layer_id);
    const types::caption::CaptionCue* cue = nullptr;
    if (layer != nullptr) {
        for (const auto& candidate : layer->cues) {
            if (std::find(earlier.begin(), earlier.end(), candidate.id) == earlier.end()) cue = &candidate;
        }
    }
    if (cue == nullptr) return std::unexpected(reject("the new caption cue was not stored"));
    // The editor keeps times on its own grid; a cue that comes out empty
    // there could never be shown or retimed.
    if (!(cue->end > cue->start)) {
        return std::unexpected(reject(fmt::format("the cue from {} to {} s is too short to keep",
                                                  executor::shortest_number(args.start_sec),
                                                  executor::shortest_number(args.end_sec))));
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["cue_count"] = domain_ops::caption_target::caption_cue_count(trial);
    answer["cue_id"] = cue->id.to_string();
    answer["document_id"] = chosen.document_id.to_string();
    answer["ok"] = true;
    auto text = caption_answer_text(answer);
    if (!text) return std::unexpected(std::move(text.error()));
    batch.answer = std::move(*text);
    return batch;
}

// ---- set_caption_timing -------------------------------------------------

const types::caption::CaptionCue* caption_cue_anywhere(const types::Sequence& sequence, const utils::Uuid& id) {
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (cue.id == id) return &cue;
                }
            }
        }
    }
    return nullptr;
}

Result<CaptionBatch> plan_caption_retimes(const types::Sequence& sequence, const std::vector<std::string>& ids,
                                          const domain_ops::caption_edit::SetCaptionTimingArgs& args) {
    auto cues = domain_ops::caption_target::resolve_cues(sequence, ids);
    if (!cues) return std::unexpected(std::move(cues.error()));
    auto retimes = domain_ops::caption_edit::plan_retimes(sequence, *cues, args);
    if (!retimes) return std::unexpected(std::move(retimes.error()));
    types::Sequence trial = sequence;
    CaptionBatch batch;
    for (const auto& retime : *retimes) {
        auto tried = caption_try(trial, batch.commands,
                                 edit::UpdateCaptionCueRange{retime.document_id, retime.cue_id,
                                                             executor::seconds_to_time(retime.start_sec),
                                                             executor::seconds_to_time(retime.end_sec)});
        if (!tried) return std::unexpected(std::move(tried.error()));
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& retime : *retimes) {
        const auto* cue = caption_cue_anywhere(trial, retime.cue_id);
        if (cue == nullptr) continue;
        nlohmann::json entry = nlohmann::json::object();
        entry["cue_id"] = cue->id.to_string();
        entry["end_sec"] = cue->end.to_seconds();
        entry["start_sec"] = cue->start.to_seconds();
        entries.push_back(std::move(entry));
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["updated"] = entries.size();
    answer["cues"] = std::move(entries);
    answer["ok"] = true;
    auto text = caption_answer_text(answer);
    if (!text) return std::unexpected(std::move(text.error()));
    batch.answer = std::move(*text);
    return batch;
}

runtime::Task<Result<std::string>> retime_captions(ToolCall call, domain_ops::caption_edit::SetCaptionTimingArgs args) {
    auto ids = domain_ops::caption_edit::timing_ids(args);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    CaptionBatchPlan plan = [ids = std::move(*ids), args](const types::Sequence& sequence) {
        return plan_caption_retimes(sequence, ids, args);
    };
    auto applying = apply_caption_batch(call, "Retime captions", std::move(plan));
    Result<std::string> applied = co_await std::move(applying);
    co_return applied;
}

// ---- remove_captions ----------------------------------------------------

Result<CaptionBatch> plan_caption_removals(const types::Sequence& sequence, const std::vector<std::string>& ids) {
    auto cues = domain_ops::caption_target::resolve_cues(sequence, ids);
    if (!cues) return std::unexpected(std::move(cues.error()));
    const std::vector<ResolvedCue> ordered =
        domain_ops::caption_edit::removal_order(sequence, *cues);
    types::Sequence trial = sequence;
    CaptionBatch batch;
    for (const ResolvedCue& cue : ordered) {
        auto tried = caption_try(trial, batch.commands, edit::RemoveCaptionCue{cue.document_id, cue.cue_id});
        if (!tried) return std::unexpected(std::move(tried.error()));
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["cue_count"] = domain_ops::caption_target::caption_cue_count(trial);
    answer["ok"] = true;
    answer["removed"] = ordered.size();
    auto text = caption_answer_text(answer);
    if (!text) return std::unexpected(std::move(text.error()));
    batch.answer = std::move(*text);
    return batch;
}

runtime::Task<Result<std::string>> remove_captions(ToolCall call, domain_ops::caption_edit::RemoveCaptionsArgs args) {
    std::vector<std::string> ids = domain_ops::caption_target::merge_cue_ids(std::nullopt, args.cue_ids);
    if (ids.empty()) co_return std::unexpected(reject("cue_ids must not be empty (use list_captions for cue ids)"));
    CaptionBatchPlan plan = [ids = std::move(ids)](const types::Sequence& sequence) {
        return plan_caption_removals(sequence, ids);
    };
    auto applying = apply_caption_batch(call, "Remove captions", std::move(plan));
    Result<std::string> applied = co_await std::move(applying);
    co_return applied;
}

// ---- set_caption_text ---------------------------------------------------

runtime::Task<Result<std::string>> retitle_caption(ToolCall call, domain_ops::caption::SetCaptionTextArgs args) {
    const auto id = utils::Uuid::parse(args.cue_id);
    if (!id) co_return std::unexpected(reject("invalid cue_id: " + args.cue_id));
    auto reading = caption_active_sequence(*call.state);
    auto active = co_await std::move(reading);
    if (!active) co_return std::unexpected(std::move(active.error()));
    auto holder = domain_ops::caption_target::resolve_cues(*active, std::vector<std::string>{id->to_string()});
    if (!holder) {
        co_return std::unexpected(
            reject("caption cue " + id->to_string() + " not found (use list_captions for cue ids)"));
    }
    edit::EditCommand command = edit::UpdateCaptionCueText{holder->front().document_id, *id, std::move(args.text)};
    auto applying = apply_caption_edit(call, std::move(command));
    Result<std::string> done = co_await std::move(applying);
    co_return done;
}

template <class Args>
std::expected<Args, std::string> read_caption_args(std::string_view tool, std::string_view text) {
    return executor::read_tool_args<Args>(tool, text);
}

void join_caption(std::string name, ToolRunner runner) {
    auto done = join_routing_table(name, std::move(runner));
    if (!done) log::error("agent_tools", "tool runner not joined", {{"tool", name}, {"error", done.error().to_string()}});
}

}  // namespace

runtime::Task<ToolOutcome> run_list_captions(ToolCall call) {
    if (!call.state) co_return caption_no_window("list_captions");
    auto reading = caption_active_sequence(*call.state);
    auto active = co_await std::move(reading);
    if (!active) co_return outcome_of(std::unexpected(std::move(active.error())));
    co_return outcome_of(caption_answer_text(domain_ops::caption::caption_listing(*active)));
}

runtime::Task<ToolOutcome> run_add_caption(ToolCall call) {
    if (caption_window_missing(call)) co_return caption_no_window("add_caption");
    auto args = read_caption_args<domain_ops::caption::AddCaptionArgs>("add_caption", call.args);
    if (!args) co_return caption_tool_failed(std::move(args.error()));
    if (args->start_sec < 0) {
        co_return outcome_of(std::unexpected(
            reject("start_sec must be >= 0, got " + executor::shortest_number(args->start_sec))));
    }
    if (!(executor::seconds_to_time(args->end_sec) > executor::seconds_to_time(args->start_sec))) {
        co_return outcome_of(std::unexpected(reject(fmt::format("end_sec ({}) must be greater than start_sec ({})",
                                                                executor::shortest_number(args->end_sec),
                                                                executor::shortest_number(args->start_sec)))));
    }
    CaptionBatchPlan plan = [args = std::move(*args)](const types::Sequence& sequence) {
        return plan_add_caption(sequence, args);
    };
    auto adding = apply_caption_batch(call, "Add caption", std::move(plan));
    Result<std::string> added = co_await std::move(adding);
    co_return outcome_of(std::move(added));
}

runtime::Task<ToolOutcome> run_set_caption_text(ToolCall call) {
    if (caption_window_missing(call)) co_return caption_no_window("set_caption_text");
    auto args = read_caption_args<domain_ops::caption::SetCaptionTextArgs>("set_caption_text", call.args);
    if (!args) co_return caption_tool_failed(std::move(args.error()));
    auto running = retitle_caption(std::move(call), std::move(*args));
    Result<std::string> done = co_await std::move(running);
    co_return outcome_of(std::move(done));
}

runtime::Task<ToolOutcome> run_set_caption_timing(ToolCall call) {
    if (caption_window_missing(call)) co_return caption_no_window("set_caption_timing");
    auto args = read_caption_args<domain_ops::caption_edit::SetCaptionTimingArgs>("set_caption_timing", call.args);
    if (!args) co_return caption_tool_failed(std::move(args.error()));
    auto running = retime_captions(std::move(call), std::move(*args));
    Result<std::string> done = co_await std::move(running);
    co_return outcome_of(std::move(done));
}

runtime::Task<ToolOutcome> run_remove_captions(ToolCall call) {
    if (caption_window_missing(call)) co_return caption_no_window("remove_captions");
    auto args = read_caption_args<domain_ops::caption_edit::RemoveCaptionsArgs>("remove_captions", call.args);
    if (!args) co_return caption_tool_failed(std::move(args.error()));
    auto running = remove_captions(std::move(call), std::move(*args));
    Result<std::string> done = co_await std::move(running);
    co_return outcome_of(std::move(done));
}

void join_caption_runners() {
    join_caption("list_captions", &run_list_captions);
    join_caption("add_caption", &run_add_caption);
    join_caption("set_caption_text", &run_set_caption_text);
    join_caption("set_caption_timing", &run_set_caption_timing);
    join_caption("remove_captions", &run_remove_captions);
}

}  // namespace tavik::commands::agent_tools::executor_captions
