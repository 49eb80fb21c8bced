#include "agent/tools/vfx_review.hpp"

#include <chrono>

#include <fmt/format.h>

#include "agent/tools/executor.hpp"
#include "agent/tools/focus.hpp"
#include "agent/tools/tools.hpp"
#include "edit/edit_command.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::vfx_review::VfxPreviewIdArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::vfx_review::CompareVfxPreviewArgs);

namespace tavik::commands::agent_tools::vfx_review {

namespace {

TavikError vfx_refusal(std::string message) { return TavikError(error_kind::AgentToolRejected{std::move(message)}); }

nlohmann::json vfx_json_of(const auto& value) {
    auto written = json::to_value(value);
    return written ? std::move(*written) : nlohmann::json(nullptr);
}

Result<utils::Uuid> vfx_preview_id(const std::string& text) {
    auto id = utils::Uuid::parse(text);
    if (!id) return std::unexpected(vfx_refusal(fmt::format("invalid preview_id: {}", text)));
    return *id;
}

// The refusals before anything changes: not accepted by the user, a bad
// id, an unknown record, one already decided.
runtime::Task<Result<types::VfxPreview>> vfx_decidable(std::string_view tool, const std::string& id_text,
                                                       state::app::AppState& state, bool staged) {
    if (!staged) {
        co_return std::unexpected(vfx_refusal(fmt::format(
            "{} is the user's decision: stage it via propose_changes and apply only after Accept", tool)));
    }
    auto id = vfx_preview_id(id_text);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto record = co_await take_record(state, *id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (record->status != types::VfxPreviewStatus::Staged) {
        co_return std::unexpected(vfx_refusal(fmt::format("VFX preview {} is already {}", record->id.to_string(),
                                                          types::display_name(record->status))));
    }
    co_return record;
}

// A failed retirement comes after the committed clip edit and the decision:
// the call succeeded, and the note says why the emptied track stayed.
std::string vfx_decided(const types::VfxPreview& record, bool clip_present, const Result<bool>& retired) {
    nlohmann::json answer = {{"ok", true},
                             {"preview", record_json(record, clip_present)},
                             {"preview_track_retired", retired && *retired}};
    if (!retired) answer["note"] = "the emptied preview track was not removed: " + retired.error().to_string();
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

runtime::Task<Result<types::VfxPreview>> take_record(state::app::AppState& state, utils::Uuid id) {
    auto project = co_await state.project.project.read();
    for (const auto& preview : project->project_settings.vfx_previews) {
        if (preview.id == id) co_return preview;
    }
    co_return std::unexpected(vfx_refusal(fmt::format("VFX preview {} not found", id.to_string())));
}

runtime::Task<std::optional<types::VfxPreview>> set_status(state::app::AppState& state, utils::Uuid id,
                                                          types::VfxPreviewStatus status) {
    std::optional<types::VfxPreview> updated;
    {
        auto project = co_await state.project.project.write();
        for (auto& preview : project->project_settings.vfx_previews) {
            if (preview.id != id) continue;
            preview.status = status;
            preview.decided_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
            project->is_dirty = true;
            updated = preview;
        }
    }
    if (updated) co_await state.project.dirty->mark_meta();
    co_return updated;
}

runtime::Task<Result<types::VfxPreview>> decide_status(state::app::AppState& state, utils::Uuid id,
                                                       types::VfxPreviewStatus status, std::string_view vanished) {
    Result<types::VfxPreview> decided = std::unexpected(vfx_refusal(std::string(vanished)));
    {
        auto project = co_await state.project.project.write();
        for (auto& preview : project->project_settings.vfx_previews) {
            if (preview.id != id) continue;
            if (preview.status != types::VfxPreviewStatus::Staged) {
                decided = std::unexpected(vfx_refusal(fmt::format("VFX preview {} is already {}", preview.id.to_string(),
                                                                  types::display_name(preview.status))));
                break;
            }
            preview.status = status;
            preview.decided_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
            project->is_dirty = true;
            decided = preview;
            break;
        }
    }
    if (decided) co_await state.project.dirty->mark_meta();
    co_return decided;
}

runtime::Task<void> undo_decision(state::app::AppState& state, const types::VfxPreview& before,
                                  types::VfxPreviewStatus decided) {
    bool restored = false;
    {
        auto project = co_await state.project.project.write();
        for (auto& preview : project->project_settings.vfx_previews) {
            if (preview.id != before.id || preview.status != decided) continue;
            preview.status = before.status;
            preview.decided_at = before.decided_at;
            project->is_dirty = true;
            restored = true;
        }
    }
    if (restored) co_await state.project.dirty->mark_meta();
}

nlohmann::json record_json(const types::VfxPreview& preview, bool clip_present) {
    return {{"preview_id", preview.id.to_string()},
            {"sequence_id", preview.sequence_id.to_string()},
            {"clip_id", preview.clip_id.to_string()},
            {"preview_track_id", preview.preview_track_id.to_string()},
            {"source_clip_id", preview.source_clip_id.to_string()},
            {"source_track_id", preview.source_track_id.to_string()},
            {"media_id", preview.media_id.to_string()},
            {"prompt", preview.prompt},
            {"mask", preview.mask ? *preview.mask : nlohmann::json(nullptr)},
            {"model", preview.model},
            {"task_id", preview.task_id ? nlohmann::json(*preview.task_id) : nlohmann::json(nullptr)},
            {"staged_at", vfx_json_of(preview.staged_at)},
            {"status", vfx_json_of(preview.status)},
            {"decided_at", preview.decided_at ? vfx_json_of(*preview.decided_at) : nlohmann::json(nullptr)},
            {"clip_present", clip_present},
            {"stale", preview.status == types::VfxPreviewStatus::Staged && !clip_present}};
}

runtime::Task<Result<bool>> retire_empty_preview_track(platform::AppHandle& app,
                                                       std::shared_ptr<state::app::AppState> state,
                                                       utils::Uuid track_id, bool staged) {
    {
        auto project = co_await state->project.project.read();
        auto active = focus::active_sequence(*project);
        if (!active) co_return std::unexpected(std::move(active.error()));
        bool empty_track = false;
        for (const auto& track : (*active)->tracks) {
            if (track.id == track_id) empty_track = track.clips.empty();
        }
        if (!empty_track) co_return false;
    }
    auto applying = executor::apply_command(edit::EditCommand{edit::RemoveTrack{track_id}}, app, state, staged);
    Result<std::string> applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return true;
}

runtime::Task<Result<std::string>> approve(VfxPreviewIdArgs args, platform::AppHandle* app,
                                           std::shared_ptr<state::app::AppState> state, bool staged) {
    if (app == nullptr || !state) co_return std::unexpected(vfx_refusal("no project open"));
    auto deciding = vfx_decidable("approve_vfx_preview", args.preview_id, *state, staged);
    Result<types::VfxPreview> record = co_await std::move(deciding);
    if (!record) co_return std::unexpected(std::move(record.error()));

    // Decided before the edit, in one step with the staged check, so that a
    // concurrent approve or reject of the same take finds it decided.
    const types::VfxPreview held = *record;
    auto claiming = decide_status(*state, held.id, types::VfxPreviewStatus::Approved,
                                  "VFX preview record vanished during approval");
    Result<types::VfxPreview> decided = co_await std::move(claiming);
    if (!decided) co_return std::unexpected(std::move(decided.error()));

    co_await tools::begin_undo_group(*state, "Approve VFX preview");
    executor::BuildStep build = [held](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        const types::clip::Clip* take = focus::find_media_clip(sequence, held.clip_id);
        if (take == nullptr) {
            return std::unexpected(
                vfx_refusal(fmt::format("preview clip {} is gone; re-stage the result", held.clip_id.to_string())));
        }
        const bool source_track = std::any_of(sequence.tracks.begin(), sequence.tracks.end(),
                                              [&](const types::Track& t) { return t.id == held.source_track_id; });
        if (!source_track) return std::unexpected(vfx_refusal("the source clip's track no longer exists"));
        return edit::EditCommand{edit::MoveClipWithMode{take->id, held.source_track_id, take->timeline_in,
                                                        tavik::commands::sequence::InsertMode::Overwrite}};
    };
    auto applying = executor::apply_command_detailed(std::move(build), *app, state, staged);
    Result<tools::Applied> moved = co_await std::move(applying);
    Result<bool> retired = false;
    if (moved) {
        auto retiring = retire_empty_preview_track(*app, state, held.preview_track_id, staged);
        retired = co_await std::move(retiring);
    }
    co_await tools::end_undo_group(*state);
    if (!moved) {
        co_await undo_decision(*state, held, types::VfxPreviewStatus::Approved);
        co_return std::unexpected(std::move(moved.error()));
    }
    co_return vfx_decided(*decided, true, retired);
}

runtime::Task<Result<std::string>> reject(VfxPreviewIdArgs args, platform::AppHandle* app,
                                          std::shared_ptr<state::app::AppState> state, bool staged) {
    if (app == nullptr || !state) co_return std::unexpected(vfx_refusal("no project open"));
    auto deciding = vfx_decidable("reject_vfx_preview", args.preview_id, *state, staged);
    Result<types::VfxPreview> record = co_await std::move(deciding);
    if (!record) co_return std::unexpected(std::move(record.error()));
    const types::VfxPreview held = *record;
    auto claiming = decide_status(*state, held.id, types::VfxPreviewStatus::Rejected,
                                  "VFX preview record vanished during rejection");
    Result<types::VfxPreview> decided = co_await std::move(claiming);
    if (!decided) co_return std::unexpected(std::move(decided.error()));

    co_await tools::begin_undo_group(*state, "Reject VFX preview");
    Result<bool> found = false;
    {
        auto project = co_await state->project.project.read();
        auto active = focus::active_sequence(*project);
        if (active) {
            found = focus::find_media_clip(**active, held.clip_id) != nullptr;
        } else {
            found = std::unexpected(std::move(active.error()));
        }
    }
    Result<std::string> removed = std::string();
    if (found && *found) {
        auto applying = executor::apply_command(edit::EditCommand{edit::RemoveClips{{held.clip_id}, false}}, *app,
                                                state, staged);
        removed = co_await std::move(applying);
    }
    Result<bool> retired = false;
    if (found && removed) {
        auto retiring = retire_empty_preview_track(*app, state, held.preview_track_id, staged);
        retired = co_await std::move(retiring);
    }
    co_await tools::end_undo_group(*state);
    if (!found || !removed) {
        co_await undo_decision(*state, held, types::VfxPreviewStatus::Rejected);
        if (!found) co_return std::unexpected(std::move(found.error()));
        co_return std::unexpected(std::move(removed.error()));
    }
    co_return vfx_decided(*decided, false, retired);
}

runtime::Task<Result<std::string>> compare(CompareVfxPreviewArgs args, platform::AppHandle* app,
                                           std::shared_ptr<state::app::AppState> state, bool staged) {
    if (app == nullptr || !state) co_return std::unexpected(vfx_refusal("no project open"));
    auto id = vfx_preview_id(args.preview_id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    if (args.show != "after" && args.show != "before") {
        co_return std::unexpected(vfx_refusal(
            fmt::format("show must be \"before\" or \"after\", got {}", nlohmann::json(args.show).dump(
                                                                            -1, ' ', false,
                                                                            nlohmann::json::error_handler_t::replace))));
    }
    auto record = co_await take_record(*state, *id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (record->status != types::VfxPreviewStatus::Staged) {
        co_return std::unexpected(vfx_refusal(fmt::format("VFX preview {} is {}; only a staged preview can be compared",
                                                          record->id.to_string(), types::display_name(record->status))));
    }
    const bool visible = args.show == "after";
    const utils::Uuid track_id = record->preview_track_id;
    executor::BuildStep build = [track_id, visible](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        const bool present = std::any_of(sequence.tracks.begin(), sequence.tracks.end(),
                                         [&](const types::Track& t) { return t.id == track_id; });
        if (!present) return std::unexpected(vfx_refusal("the preview track is gone; re-stage the result"));
        return edit::EditCommand{edit::SetTrackVisible{track_id, visible}};
    };
    auto applying = executor::apply_command_detailed(std::move(build), *app, state, staged);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    const nlohmann::json answer = {{"ok", true},
                                   {"preview_id", record->id.to_string()},
                                   {"preview_track_visible", visible},
                                   {"showing", args.show}};
    co_return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::vfx_review
