#include "agent/tools/domain_ops/clip_structure.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/tools/edit_unit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/focus.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/tools_av_link.hpp"
#include "agent/tools/track_handle.hpp"
#include "agent/tools/trim_clip_range.hpp"
#include "sequence/helpers.hpp"
#include "state/editor/dispatch.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::executor {

namespace {

TavikError clip_structure_refused(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

runtime::Task<ToolOutcome> apply_built(edit::EditCommand command, ToolCall& call) {
    auto applying = apply_command(std::move(command), *call.app, call.state, call.staged_apply);
    Result<std::string> applied = co_await std::move(applying);
    co_return outcome_of(std::move(applied));
}

BuildStep split_at(utils::Uuid clip_id, types::Time at) {
    return [clip_id, at](const types::Sequence&) -> Result<edit::EditCommand> {
        return edit::EditCommand{edit::SplitClip{clip_id, at}};
    };
}

// The linked partner to cut with `clip_id`, judged at the times the editor
// will really cut each clip (it puts a cut on its frame or sample grid), so
// a cut near the partner's edge is not sent to the partner only to be
// refused there. A clip linked to itself has no partner to cut.
std::optional<utils::Uuid> partner_under_cut(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                             const types::Time& at) {
    auto cut_time = [&](const utils::Uuid& id) {
        const std::optional<edit::EditCommand> snapped =
            state::editor::snap_to_grid(sequence, edit::EditCommand{edit::SplitClip{id, at}});
        const auto* split = snapped ? std::get_if<edit::SplitClip>(&*snapped) : nullptr;
        return split != nullptr ? split->at.to_seconds() : at.to_seconds();
    };
    const std::optional<utils::Uuid> partner = tools_av_link::linked_partner_to_cut(sequence, clip_id, cut_time(clip_id));
    if (!partner || *partner == clip_id) return std::nullopt;
    if (tools_av_link::linked_partner_to_cut(sequence, clip_id, cut_time(*partner)) != partner) return std::nullopt;
    return partner;
}

}  // namespace

runtime::Task<ToolOutcome> run_move_clip(ToolCall call) {
    constexpr std::string_view tool = "move_clip";
    auto opened = domain_ops::open_clip_call<MoveClipArgs>(call, tool);
    if (!opened) co_return std::move(opened.error());
    MoveClipArgs& args = opened->args;
    const utils::Uuid clip_id = opened->clip_id;
    utils::Uuid track_id;
    {
        auto project = co_await call.state->project.project.read();
        auto index = sequence::active_sequence_index(*project);
        if (!index) co_return outcome_of(std::unexpected(std::move(index.error())));
        auto resolved = track_handle::resolve_track_handle(project->sequences[*index], args.track_id);
        if (!resolved) co_return outcome_of(std::unexpected(std::move(resolved.error())));
        track_id = *resolved;
    }
    // The lane is resolved first so that a wrong handle is what the model
    // hears about, even when the start is wrong too.
    if (auto start = check_start_sec(args.start_sec); !start) co_return outcome_of(std::unexpected(start.error()));
    edit::MoveClip move;
    move.clip_id = clip_id;
    move.target_track_id = track_id;
    move.target_timeline_in = seconds_to_time(args.start_sec);
    auto running = apply_built(edit::EditCommand{std::move(move)}, call);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_trim_clip(ToolCall call) {
    constexpr std::string_view tool = "trim_clip";
    auto opened = domain_ops::open_clip_call<TrimClipArgs>(call, tool);
    if (!opened) co_return std::move(opened.error());
    TrimClipArgs& args = opened->args;
    const utils::Uuid clip_id = opened->clip_id;
    if (auto duration = check_duration_sec(args.duration_sec); !duration) {
        co_return outcome_of(std::unexpected(duration.error()));
    }
    utils::Uuid media_ref;
    std::optional<double> media_end;
    {
        auto project = co_await call.state->project.project.read();
        auto index = sequence::active_sequence_index(*project);
        if (!index) co_return outcome_of(std::unexpected(std::move(index.error())));
        const types::Sequence& sequence = project->sequences[*index];
        const types::clip::Clip* clip = focus::find_media_clip(sequence, clip_id);
        if (clip == nullptr) {
            co_return outcome_of(std::unexpected(
                clip_structure_refused("media clip " + args.clip_id + " not found on the active sequence")));
        }
        media_ref = clip->media_ref;
        media_end = ops_contract::media_reachable_end(*project, sequence, *clip);
        // Refused here as well, so a trim past the media's end takes no edit
        // lock at all.
        const double grows = clip->source_in.to_seconds() + args.duration_sec - clip->source_out.to_seconds();
        if (auto room = ops_contract::check_tail_handle(*clip, media_end, grows); !room) {
            co_return outcome_of(std::unexpected(std::move(room.error())));
        }
    }
    // The ends are worked out from the clip as the transaction holds it: a
    // move or head trim made since the lookup would otherwise leave its
    // timeline and source lengths out of step.
    const double duration = args.duration_sec;
    const std::string shown = args.clip_id;
    BuildStep step = [id = clip_id, media_ref, media_end, duration,
                      shown](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        const types::clip::Clip* clip = focus::find_media_clip(sequence, id);
        if (clip == nullptr || clip->media_ref != media_ref) {
            return std::unexpected(clip_structure_refused("media clip " + shown + " not found on the active sequence"));
        }
        const double source_out = clip->source_in.to_seconds() + duration;
        auto room = ops_contract::check_tail_handle(*clip, media_end, source_out - clip->source_out.to_seconds());
        if (!room) return std::unexpected(std::move(room.error()));
        return edit::EditCommand{edit::TrimClipEnd{id, seconds_to_time(clip->timeline_in.to_seconds() + duration),
                                                   seconds_to_time(source_out)}};
    };
    auto trimming = apply_command_detailed(std::move(step), *call.app, call.state, call.staged_apply);
    Result<tools::Applied> trimmed = co_await std::move(trimming);
    if (!trimmed) co_return outcome_of(std::unexpected(std::move(trimmed.error())));
    co_return ToolOutcome{trimmed->json(), false};
}

runtime::Task<ToolOutcome> run_split_clip(ToolCall call) {
    constexpr std::string_view tool = "split_clip";
    auto opened = domain_ops::open_clip_call<SplitClipArgs>(call, tool);
    if (!opened) co_return std::move(opened.error());
    SplitClipArgs& args = opened->args;
    const utils::Uuid clip_id = opened->clip_id;
    if (auto at = check_at_sec(args.at_sec); !at) co_return outcome_of(std::unexpected(at.error()));
    const types::Time at = seconds_to_time(args.at_sec);
    std::optional<utils::Uuid> partner;
    {
        auto project = co_await call.state->project.project.read();
        auto index = sequence::active_sequence_index(*project);
        if (!index) co_return outcome_of(std::unexpected(std::move(index.error())));
        partner = partner_under_cut(project->sequences[*index], clip_id, at);
    }
    if (!partner) {
        auto cutting = apply_command_detailed(split_at(clip_id, at), *call.app, call.state, call.staged_apply);
        Result<tools::Applied> cut = co_await std::move(cutting);
        if (!cut) co_return outcome_of(std::unexpected(std::move(cut.error())));
        co_return ToolOutcome{cut->json(), false};
    }
    // Both cuts or neither: a picture cut whose sound stays whole would
    // leave the pair out of step, so a refused second cut takes back the
    // first.
    std::string label(kRazorLinkedClips);
    auto opening = edit_unit::EditUnit::open(call.state, std::move(label));
    edit_unit::EditUnit unit = co_await std::move(opening);
    Result<tools::Applied> cut = std::unexpected(TavikError::internal("split_clip: no cut made"));
    const std::array<utils::Uuid, 2> targets{clip_id, *partner};
    for (const utils::Uuid& target : targets) {
        auto cutting = unit.apply(split_at(target, at), *call.app, call.staged_apply);
        cut = co_await std::move(cutting);
        if (!cut) break;
    }
    if (!cut) {
        auto failing = unit.fail(call.app, std::move(cut.error()));
        TavikError failure = co_await std::move(failing);
        co_return outcome_of(std::unexpected(std::move(failure)));
    }
    co_await unit.close();
    co_return ToolOutcome{cut->json(), false};
}

runtime::Task<ToolOutcome> run_delete_clip(ToolCall call) {
    constexpr std::string_view tool = "delete_clip";
    auto opened = domain_ops::open_clip_call<DeleteClipArgs>(call, tool);
    if (!opened) co_return std::move(opened.error());
    DeleteClipArgs& args = opened->args;
    const utils::Uuid clip_id = opened->clip_id;
    edit::RemoveClips remove;
    remove.clip_ids = {clip_id};
    remove.ripple = args.ripple;
    auto running = apply_built(edit::EditCommand{std::move(remove)}, call);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_remove_clips(ToolCall call) {
    constexpr std::string_view tool = "remove_clips";
    if (call.app == nullptr || !call.state) co_return domain_ops::no_window_outcome(tool);
    auto args = read_tool_args<RemoveClipsArgs>(tool, call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    edit::RemoveClips remove;
    remove.ripple = args->ripple;
    for (const std::string& text : args->clip_ids) {
        auto clip_id = parse_clip_id(text);
        if (!clip_id) co_return outcome_of(std::unexpected(std::move(clip_id.error())));
        remove.clip_ids.push_back(*clip_id);
    }
    auto running = apply_built(edit::EditCommand{std::move(remove)}, call);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::executor
