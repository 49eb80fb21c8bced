#include "agent/tools/vfx_preview.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/focus.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/vfx_review.hpp"
#include "edit/edit_command.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::vfx_preview::StageVfxPreviewArgs);

namespace tavik::commands::agent_tools::vfx_preview {

namespace {

TavikError vp_refusal(std::string message) { return TavikError(error_kind::AgentToolRejected{std::move(message)}); }

std::string vp_dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the look-ups under the read lock found.
struct StagePlan {
    utils::Uuid sequence_id;
    utils::Uuid source_track_id;
    std::optional<utils::Uuid> preview_track_id;
    double timeline_in = 0;
    double source_in = 0;
    double source_out = 0;
};

bool vp_blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }

// Times past the tick range would saturate and land the take elsewhere than
// reported, so they fail like any other impossible placement.
bool vp_on_timeline(double seconds) { return std::isfinite(seconds) && seconds <= executor::max_timeline_sec(); }

Result<StagePlan> vp_plan(const types::ProjectState& project, const StageVfxPreviewArgs& args,
                          const utils::Uuid& source_clip_id, const utils::Uuid& media_id) {
    auto active = focus::active_sequence(project);
    if (!active) return std::unexpected(std::move(active.error()));
    const types::Sequence& sequence = **active;
    const types::clip::Clip* source = focus::find_media_clip(sequence, source_clip_id);
    if (source == nullptr) {
        return std::unexpected(
            vp_refusal(fmt::format("source clip {} not found on the active sequence", source_clip_id.to_string())));
    }
    const auto media = std::find_if(project.media_items.begin(), project.media_items.end(),
                                    [&](const types::MediaItem& m) { return m.id == media_id; });
    if (media == project.media_items.end()) {
        return std::unexpected(
            vp_refusal(fmt::format("media {} not found; import the generated result first", media_id.to_string())));
    }
    if (media->is_offline) return std::unexpected(vp_refusal(fmt::format("media {} is offline", media->file_name)));

    StagePlan plan;
    plan.sequence_id = sequence.id;
    plan.source_track_id = source->track_id;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type == types::TrackType::Video && track.name == kPreviewTrackName) {
            plan.preview_track_id = track.id;
            break;
        }
    }
    const double clip_length = source->duration().to_seconds();
    plan.timeline_in = args.timeline_in_sec.value_or(source->timeline_in.to_seconds());
    plan.source_in = args.source_in_sec.value_or(0.0);
    if (args.source_out_sec) {
        plan.source_out = *args.source_out_sec;
    } else {
        const double media_length = media->media_info.duration;
        plan.source_out = plan.source_in + clip_length;
        if (media_length > 0) plan.source_out = std::min(plan.source_out, media_length);
    }
    const bool sound = plan.timeline_in >= 0 && plan.source_in >= 0 && plan.source_out > plan.source_in &&
                       vp_on_timeline(plan.timeline_in) && vp_on_timeline(plan.source_out);
    if (!sound) {
        return std::unexpected(vp_refusal(fmt::format("invalid placement: timeline_in {}, source range {}..{}",
                                                      executor::shortest_number(plan.timeline_in),
                                                      executor::shortest_number(plan.source_in),
                                                      executor::shortest_number(plan.source_out))));
    }
    return plan;
}

std::vector<utils::Uuid> vp_track_ids(const types::Sequence& sequence) {
    std::vector<utils::Uuid> ids;
    ids.reserve(sequence.tracks.size());
    for (const types::Track& track : sequence.tracks) ids.push_back(track.id);
    return ids;
}

runtime::Task<Result<void>> vp_apply(edit::EditCommand command, platform::AppHandle& app,
                                     std::shared_ptr<state::app::AppState> state, bool staged) {
    auto applying = executor::apply_command(std::move(command), app, std::move(state), staged);
    Result<std::string> applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return Result<void>{};
}

// Steps inside the undo group: the preview track (made and named unless
// one exists) and the take's clip on it. The clip's id, or the first
// failure.
runtime::Task<Result<std::pair<utils::Uuid, utils::Uuid>>> vp_place(const StagePlan& plan, const utils::Uuid& media_id,
                                                                     platform::AppHandle& app,
                                                                     std::shared_ptr<state::app::AppState> state,
                                                                     bool staged) {
    utils::Uuid track_id;
    if (plan.preview_track_id) {
        track_id = *plan.preview_track_id;
    } else {
        std::vector<utils::Uuid> before;
        {
            auto project = co_await state->project.project.read();
            auto active = focus::active_sequence(*project);
            if (!active) co_return std::unexpected(std::move(active.error()));
            before = vp_track_ids(**active);
        }
        edit::AddTrack add_track;
        add_track.track_type = types::TrackType::Video;
        auto adding = vp_apply(edit::EditCommand{std::move(add_track)}, app, state, staged);
        Result<void> added = co_await std::move(adding);
        if (!added) co_return std::unexpected(std::move(added.error()));
        std::optional<utils::Uuid> created;
        {
            auto project = co_await state->project.project.read();
            auto active = focus::active_sequence(*project);
            if (!active) co_return std::unexpected(std::move(active.error()));
            for (const types::Track& track : (*active)->tracks) {
                if (std::find(before.begin(), before.end(), track.id) == before.end()) {
                    created = track.id;
                    break;
                }
            }
        }
        if (!created) co_return std::unexpected(vp_refusal("preview track was not created"));
        track_id = *created;
        edit::SetTrackName naming{track_id, std::string(kPreviewTrackName)};
        auto renaming = vp_apply(edit::EditCommand{std::move(naming)}, app, state, staged);
        Result<void> renamed = co_await std::move(renaming);
        if (!renamed) co_return std::unexpected(std::move(renamed.error()));
    }

    edit::AddClip add;
    add.track_id = track_id;
    add.media_ref = media_id;
    add.timeline_in = executor::seconds_to_time(plan.timeline_in);
    add.source_in = executor::seconds_to_time(plan.source_in);
    add.source_out = executor::seconds_to_time(plan.source_out);
    add.insert_mode = tavik::commands::sequence::InsertMode::Overwrite;
    executor::BuildStep build = [add = std::move(add)](const types::Sequence&) -> Result<edit::EditCommand> {
        return edit::EditCommand{add};
    };
    auto applying = executor::apply_command_detailed(std::move(build), app, state, staged);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    if (!applied->added_clip_id) co_return std::unexpected(vp_refusal("preview clip id was not reported"));
    co_return std::pair{track_id, *applied->added_clip_id};
}

bool vp_clip_present(const types::ProjectState& project, const types::VfxPreview& record) {
    for (const types::Sequence& sequence : project.sequences) {
        if (sequence.id == record.sequence_id && focus::find_media_clip(sequence, record.clip_id) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

runtime::Task<Result<std::string>> stage(StageVfxPreviewArgs args, platform::AppHandle* app,
                                         std::shared_ptr<state::app::AppState> state, bool staged) {
    if (app == nullptr || !state) co_return std::unexpected(vp_refusal("no project open"));
    auto source_clip_id = executor::parse_clip_id(args.source_clip_id);
    if (!source_clip_id) co_return std::unexpected(std::move(source_clip_id.error()));
    auto media_id = utils::Uuid::parse(args.media_id);
    if (!media_id) co_return std::unexpected(vp_refusal(fmt::format("invalid media_id: {}", args.media_id)));
    if (vp_blank(args.prompt) || vp_blank(args.model)) {
        co_return std::unexpected(vp_refusal("prompt and model are required for provenance"));
    }

    Result<StagePlan> plan = std::unexpected(vp_refusal("no project open"));
    {
        auto project = co_await state->project.project.read();
        plan = vp_plan(*project, args, *source_clip_id, *media_id);
    }
    if (!plan) co_return std::unexpected(std::move(plan.error()));

    co_await tools::begin_undo_group(*state, "Stage VFX preview");
    auto placing = vp_place(*plan, *media_id, *app, state, staged);
    Result<std::pair<utils::Uuid, utils::Uuid>> placed = co_await std::move(placing);
    co_await tools::end_undo_group(*state);
    if (!placed) co_return std::unexpected(std::move(placed.error()));

    types::VfxPreview record;
    record.id = utils::Uuid::v4();
    record.sequence_id = plan->sequence_id;
    record.clip_id = placed->second;
    record.preview_track_id = placed->first;
    record.source_clip_id = *source_clip_id;
    record.source_track_id = plan->source_track_id;
    record.media_id = *media_id;
    record.prompt = std::move(args.prompt);
    // A null mask is no mask: the saved record leaves it out, and it reads
    // back absent.
    if (args.mask && !args.mask->is_null()) record.mask = std::move(args.mask);
    record.model = std::move(args.model);
    record.task_id = std::move(args.task_id);
    record.staged_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    record.status = types::VfxPreviewStatus::Staged;
    const nlohmann::json preview = vfx_review::record_json(record, true);
    {
        auto project = co_await state->project.project.write();
        project->project_settings.vfx_previews.push_back(std::move(record));
        project->is_dirty = true;
    }
    co_await state->project.dirty->mark_meta();

    const nlohmann::json answer = {
        {"before_after", "toggle the VFX Preview track's visibility to compare with the original"},
        {"note", "Temporary: approve_vfx_preview or reject_vfx_preview via propose_changes decides it."},
        {"ok", true},
        {"preview", preview}};
    co_return vp_dump(answer);
}

nlohmann::json list_json(const types::ProjectState& project) {
    nlohmann::json previews = nlohmann::json::array();
    for (const types::VfxPreview& record : project.project_settings.vfx_previews) {
        previews.push_back(vfx_review::record_json(record, vp_clip_present(project, record)));
    }
    const std::size_t count = previews.size();
    return {{"count", count}, {"previews", std::move(previews)}};
}

runtime::Task<ToolOutcome> list_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    if (!state) co_return outcome_of(std::unexpected(vp_refusal("no project open")));
    nlohmann::json listed;
    {
        auto project = co_await state->project.project.read();
        listed = list_json(*project);
    }
    co_return ToolOutcome{vp_dump(listed), false};
}

}  // namespace tavik::commands::agent_tools::vfx_preview
