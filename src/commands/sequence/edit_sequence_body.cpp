#include "commands/sequence/edit_sequence_body.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "sequence/nest/plan.hpp"
#include "sequence/command_support.hpp"
#include "sequence/helpers.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/journal_records.hpp"
#include "sequence/media_bounds.hpp"
#include "commands/sequence/sequence_commands.hpp"
#include "sequence/sequence_edit.hpp"
#include "commands/sequence_delete.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::sequence {

namespace {

namespace ce = edit;

// Copies a media item that only the window's workspace cache holds into the
// project, for an `AddClip` of it. It stays even when the edit is refused.
runtime::Task<bool> promote_cached_media_for_add_clip(state::app::AppState& app, types::ProjectState& project,
                                                      const ce::EditCommand& command) {
    const auto* add = std::get_if<ce::AddClip>(&command);
    if (!add) co_return false;
    for (const types::MediaItem& item : project.media_items) {
        if (item.id == add->media_ref) co_return false;
    }
    auto cache = co_await app.project.media_by_id.read();
    const auto it = cache->find(add->media_ref);
    if (it == cache->end()) co_return false;
    project.media_items.push_back(it->second);
    co_return true;
}

runtime::Task<Result<EditResult>> ordinary_edit(std::shared_ptr<state::app::AppState> app, EditRequest request) {
    auto edit = co_await SequenceEdit::begin(app, request.sequence_id);
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    const bool promoted = co_await promote_cached_media_for_add_clip(*app, edit->project(), request.command);
    if (auto valid = validate_media_source_bounds(edit->sequence(), edit->project().media_items, request.command);
        !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto applied = edit->apply(request.command);
    if (!applied) co_return std::unexpected(std::move(applied.error()));

    const bool transient = request.transient.value_or(false);
    const bool return_sequence = request.return_sequence.value_or(true);
    if (transient) {
        journal::preview(*app, edit->project(), edit->sequence().id, request.command, applied->inverse_commands);
    }
    EditResult result;
    result.success = true;
    result.affected_clips = extract_affected_clips(request.command, applied->inverse_commands);
    if (return_sequence && !applied->delta) result.sequence = edit->sequence();
    result.sequence_revision = edit->sequence().version;
    if (promoted) result.media_items = edit->project().media_items;
    if (return_sequence) result.delta = std::move(applied->delta);
    if (!transient) {
        edit->record_history(std::move(request.command), std::move(applied->inverse_commands),
                             std::move(applied->restore_action));
    }
    co_await std::move(*edit).commit(false);
    if (promoted) co_await app->project.dirty->mark_media_index();
    co_return result;
}

runtime::Task<Result<EditResult>> nest(std::shared_ptr<state::app::AppState> app, const ce::NestClips& command) {
    if (command.clip_ids.empty()) co_return rejected("NestClips requires at least one clip");
    SequenceEdit edit = co_await SequenceEdit::begin_project(*app);
    std::size_t parent_index = 0;
    utils::Uuid parent_id;
    utils::Uuid child_id;
    std::vector<utils::Uuid> nested_clip_ids;
    types::ProjectState before;
    auto nested = edit.apply_project([&](types::ProjectState& project) -> Result<void> {
        auto index = active_sequence_index(project);
        if (!index) return std::unexpected(std::move(index.error()));
        auto plan = nest_clips::plan::build_nested_sequence(project.sequences[*index], command.clip_ids,
                                                            command.nested_sequence_name);
        if (!plan) return std::unexpected(std::move(plan.error()));
        before = project;
        types::Sequence& parent = project.sequences[*index];
        nest_clips::plan::apply_nest_result(parent, *plan);
        ++parent.version;
        parent_index = *index;
        parent_id = parent.id;
        child_id = plan->sequence.id;
        nested_clip_ids = std::move(plan->nested_clip_ids);
        project.sequences.push_back(std::move(plan->sequence));
        return {};
    });
    if (!nested) co_return std::unexpected(std::move(nested.error()));

    const types::Sequence& nested_parent = edit.project().sequences[parent_index];
    EditResult result;
    result.success = true;
    result.sequence = nested_parent;
    result.sequence_revision = nested_parent.version;
    result.affected_clips = std::move(nested_clip_ids);

    std::vector<state::UndoAction> redo;
    redo.push_back(history_actions::replace_project_state(edit.history(), edit.project()));
    std::vector<state::UndoAction> undo;
    undo.push_back(history_actions::replace_project_state(edit.history(), before));
    edit.record(
        [&](state::app::AppState& a, const types::ProjectState& project) {
            journal::push_nest(a, project, parent_id, command.clip_ids, command.nested_sequence_name, child_id);
        },
        "Nest Clips", std::move(redo), std::move(undo));
    edit.mark_after(child_id);
    edit.mark_after(parent_id);
    edit.mark_after(DirtyMark::project_header);
    co_await std::move(edit).commit_project(Bump::while_held);
    co_return result;
}

EditResult empty_result() {
    EditResult result;
    result.success = true;
    return result;
}

runtime::Task<Result<EditResult>> begin_group(std::shared_ptr<state::app::AppState> app, const ce::BeginGroup& command,
                                              std::optional<utils::Uuid> sequence_id) {
    HistoryLock locks = co_await HistoryLock::with_project_read(*app);
    if (sequence_id && !find_sequence(locks.view(), *sequence_id)) {
        locks.release();
        co_return rejected(fmt::format("Sequence {} not found", sequence_id->to_string()));
    }
    history_actions::begin_sequence_group(locks.history(), command.label, sequence_id);
    locks.release();
    co_return empty_result();
}

runtime::Task<Result<EditResult>> end_group(std::shared_ptr<state::app::AppState> app,
                                            std::optional<utils::Uuid> sequence_id) {
    {
        HistoryLock locks = co_await HistoryLock::take(*app);
        if (!history_actions::close_bookend(locks.history(), sequence_id)) {
            co_return rejected("Undo group target does not match its open bookend");
        }
    }
    co_await app->project.dirty->mark_project_header();
    co_return empty_result();
}

}  // namespace

runtime::Task<Result<EditResult>> run_edit_sequence(EditRequest request, const log::Span& /*span*/) {
    std::shared_ptr<state::app::AppState> app = request.session->shared_state();
    if (const auto* nest_command = std::get_if<ce::NestClips>(&request.command)) {
        co_return co_await nest(std::move(app), *nest_command);
    }
    if (const auto* begin = std::get_if<ce::BeginGroup>(&request.command)) {
        co_return co_await begin_group(std::move(app), *begin, request.sequence_id);
    }
    if (std::holds_alternative<ce::EndGroup>(request.command)) {
        co_return co_await end_group(std::move(app), request.sequence_id);
    }
    co_return co_await ordinary_edit(std::move(app), std::move(request));
}

Result<void> register_sequence_module(ipc::CommandDispatcher& dispatcher) {
    if (auto done = register_sequence_commands(dispatcher); !done) return done;
    return sequence_delete::register_commands(dispatcher);
}

}  // namespace tavik::commands::sequence
