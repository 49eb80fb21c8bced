// The project rebuilt from the workspace files after an agent's write, and
// its installation as the open project: merged with unsaved changes,
// refused when destructive without review, one undoable step.

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/file_edit.hpp"
#include "agent/tools/file_merge.hpp"
#include "agent/tools/object_disposition.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "bridge/sidecar_sequence_id.hpp"
#include "bridge/workspace_merge.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "platform/app_handle.hpp"
#include "sequence/helpers.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/caption_anchor.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::file_edit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReloadUndoLabel = "AI edit (.tavik)";

TavikError reload_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

Result<types::ProjectState> build_workspace(const fs::path& root) {
    auto built = bridge::workspace_to_project_from_tavik_dir(root / ".tavik", root);
    if (!built) return std::unexpected(built.error().to_tavik_error());
    if (auto overlaid = project::media_bin_index::overlay_media_items(root, built->media_items); !overlaid) {
        return std::unexpected(std::move(overlaid.error()));
    }
    return std::move(*built);
}

// What the workspace files do not keep: the open project's sequence ids (a
// lost one put back) and its place and dates.
void keep_identity(types::ProjectState& target, const types::ProjectState& open) {
    std::vector<utils::Uuid> ids;
    ids.reserve(open.sequences.size());
    for (const auto& sequence : open.sequences) ids.push_back(sequence.id);
    bridge::sidecar_sequence_id::restore_lost_sequence_id(target, ids);
    target.project_info.file_path = open.project_info.file_path;
    target.project_info.created_at = open.project_info.created_at;
    target.project_info.modified_at = open.project_info.modified_at;
}

Result<types::ProjectState> merged_over(types::ProjectState baseline, const types::ProjectState& after,
                                        const types::ProjectState& open) {
    keep_identity(baseline, open);
    auto base_value = json::to_value(baseline);
    if (!base_value) return std::unexpected(TavikError::serialization(base_value.error().to_string()));
    auto after_value = json::to_value(after);
    if (!after_value) return std::unexpected(TavikError::serialization(after_value.error().to_string()));
    auto open_value = json::to_value(open);
    if (!open_value) return std::unexpected(TavikError::serialization(open_value.error().to_string()));
    auto merged = file_merge::merge(*base_value, *after_value, *open_value);
    if (!merged) return std::unexpected(std::move(merged.error()));
    auto read = json::from_value<types::ProjectState>(*merged);
    if (!read) return std::unexpected(TavikError::serialization(read.error().to_string()));
    if (auto checked = validate_caption_references(*read); !checked) return std::unexpected(std::move(checked.error()));
    return std::move(*read);
}

// Each sequence's in-memory counter goes one past its open counterpart's,
// so the page and the caches see every reloaded sequence as changed.
void advance_counters(types::ProjectState& after, const types::ProjectState& open) {
    for (auto& sequence : after.sequences) {
        std::uint64_t known = 0;
        for (const auto& old : open.sequences) {
            if (old.id == sequence.id) known = old.version;
        }
        sequence.version = known + 1;
    }
}

}  // namespace

runtime::Task<Result<types::ProjectState>> load_workspace(fs::path root) {
    auto work = [root]() { return build_workspace(root); };
    Result<types::ProjectState> built = std::unexpected(TavikError::internal("workspace reload task failed"));
    try {
        auto running = runtime::spawn_blocking(std::move(work));
        built = co_await std::move(running);
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(std::string("workspace reload task panicked: ") + e.what()));
    }
    if (!built) {
        co_return std::unexpected(reload_rejected("the .tavik written is syntactically valid but the project failed to "
                                                  "rebuild \u2014 " +
                                                  built.error().to_string() +
                                                  ". Fix the referenced ids/values and write again."));
    }
    co_return std::move(*built);
}

runtime::Task<Result<void>> apply_workspace_reload(platform::AppHandle& app, state::app::AppState& state,
                                                   std::optional<types::ProjectState> baseline,
                                                   std::string revision_before, bool reviewed) {
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto loading = load_workspace(*root);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    types::ProjectState after = std::move(*loaded);

    bool settings_changed = false;
    std::optional<types::Sequence> active;
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project(state);
        types::ProjectState& open = locks.project();
        // The user may have edited since the snapshot; installing now would
        // drop that edit.
        if (change_verify::project_revision(open) != revision_before) {
            co_return std::unexpected(reload_rejected("project changed while applying; reread and propose the edit again"));
        }
        keep_identity(after, open);
        if (baseline) {
            auto merged = merged_over(std::move(*baseline), after, open);
            if (!merged) co_return std::unexpected(std::move(merged.error()));
            after = std::move(*merged);
        }
        for (auto& sequence : after.sequences) state::editor::caption_anchor::sync_linked_caption_cues(sequence);
        if (!reviewed && disposition::project_disposition(open, after)) {
            co_return std::unexpected(
                reload_rejected("destructive whole-file change requires propose_edit and explicit user approval"));
        }
        const types::ProjectState before = open;
        std::optional<std::size_t> active_index;
        if (!after.sequences.empty() || after.active_sequence_id) {
            auto index = sequence::active_sequence_index(after);
            if (!index) co_return std::unexpected(std::move(index.error()));
            active_index = *index;
        }
        settings_changed = !(before.project_settings == after.project_settings);
        advance_counters(after, before);
        if (auto recorded = project::project_sync_timeline_operations::record_import(state, before, after, false);
            !recorded) {
            co_return std::unexpected(std::move(recorded.error()));
        }
        after.is_dirty = true;
        open = after;
        if (active_index) active = open.sequences[*active_index];
        state::UndoStack& history = locks.history();
        state::UndoActions redo;
        redo.push_back(sequence::history_actions::replace_project_state(history, open));
        state::UndoActions undo;
        undo.push_back(sequence::history_actions::replace_project_state(history, before));
        locks.record_undo(std::string(kReloadUndoLabel), std::move(redo), std::move(undo));
        locks.release();
    }
    state.bump_sequence_version();
    if (settings_changed) co_await state.project.dirty->mark_project_header();
    if (active) {
        co_await state.project.dirty->mark_sequence(active->id);
        tools::emit_sequence_updated(app, *active);
    }
    // No local agent session is tracked for the tool call here; the page
    // takes null as "the hosted agent".
    app.emit_all("agent-live-applied", nlohmann::json{{"session_id", nullptr}});
    co_return Result<void>{};
}

}  // namespace tavik::commands::agent_tools::file_edit
