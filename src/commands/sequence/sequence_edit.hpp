#pragma once
// The one transaction every timeline edit of a window passes through:
//
//   auto edit = co_await SequenceEdit::begin(app, sequence_id);   // history, then project lock
//   if (!edit) return edit.error();
//   auto applied = edit->apply(command);                          // the editor changes the sequence
//   if (!applied) return applied.error();                         // dropping `edit` releases both locks
//   edit->record_history(std::move(command), std::move(applied->inverse_commands),
//                        std::move(applied->restore_action));     // journal, then undo entry
//   co_await std::move(*edit).commit(false);                      // bump, release, mark dirty
//
// The history lock is always taken before the project lock and released
// after it; the journal lock is taken only for one push inside both. Dirty
// marks are set after both locks are free, so a save that starts at once
// sees a consistent project. No lifecycle lock is taken.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/edit/edit_command.hpp"
#include "commands/sequence/tracks_delta.hpp"
#include "error.hpp"
#include "runtime/guarded.hpp"
#include "runtime/runtime.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::commands::sequence_undo {
struct ApplyOutcome;
}

namespace tavik::commands::sequence {

// The sequence an undo action applies to: the one active when the action
// runs, or one by id.
class EditTarget {
public:
    static EditTarget active_sequence() { return EditTarget(std::nullopt); }
    static EditTarget sequence(const utils::Uuid& id) { return EditTarget(id); }

    const std::optional<utils::Uuid>& id() const { return id_; }

    // The command as an undo action for this target.
    state::UndoAction history_action(edit::EditCommand command) const;

    // What the inverse commands alone would not put back, captured from the
    // sequence before `command` runs: a keyframed text or layer position, a
    // font weight the clip did not have, a caption document that is removed.
    std::optional<state::UndoAction> history_restore(const types::Sequence& sequence,
                                                     const edit::EditCommand& command) const;

private:
    explicit EditTarget(std::optional<utils::Uuid> id) : id_(std::move(id)) {}
    std::optional<utils::Uuid> id_;
};

// The label of an edit's undo entry: the kind name spelt out ("Add Clip"),
// or its own wording for a few kinds; a group's own label.
std::string undo_label(const edit::EditCommand& command);

struct AppliedEdit {
    std::vector<edit::EditCommand> inverse_commands;
    std::optional<SequenceTracksDelta> delta;
    std::optional<state::UndoAction> restore_action;
};

// What changes the sequence inside a transaction: the project, the index of
// the target sequence and the command; the inverse commands or the refusal.
using EditorStep = Result<std::vector<edit::EditCommand>> (*)(types::ProjectState&, std::size_t,
                                                              const edit::EditCommand&);

// The page's step: `AddNestedClip` reads the whole project, every other kind
// goes to the sequence editor.
Result<std::vector<edit::EditCommand>> apply_editor_command(types::ProjectState& project, std::size_t index,
                                                            const edit::EditCommand& command);
// The agent's step: every kind goes to the sequence editor.
Result<std::vector<edit::EditCommand>> apply_agent_command(types::ProjectState& project, std::size_t index,
                                                           const edit::EditCommand& command);

class SequenceEdit {
public:
    using ProjectHeld = runtime::Held<types::ProjectState, runtime::AsyncRwLock::WriteGuard>;
    using HistoryHeld = runtime::Held<state::UndoStack, runtime::AsyncMutex::Guard>;

    // Takes the history lock, then the project lock for writing, and finds
    // the sequence by id (or the active one). On an error both locks are
    // released before it is returned.
    static runtime::Task<Result<SequenceEdit>> begin(std::shared_ptr<state::app::AppState> app,
                                                     std::optional<utils::Uuid> sequence_id);

    // Dropping an uncommitted transaction releases the project lock, then
    // the history lock (the members' reverse order), and does nothing else.
    SequenceEdit(SequenceEdit&&) noexcept = default;
    SequenceEdit& operator=(SequenceEdit&&) noexcept = default;

    // Runs the step; on success the project is marked modified, the
    // sequence's revision rises by one and the tracks delta is finished. A
    // refusal changes none of the transaction's bookkeeping.
    Result<AppliedEdit> apply(const edit::EditCommand& command, EditorStep step = &apply_editor_command);

    // Replay ids into the command, one `Edit` journal entry, then one undo
    // entry (or an addition to the open group). Cannot fail.
    void record_history(edit::EditCommand command, std::vector<edit::EditCommand> inverse,
                        std::optional<state::UndoAction> restore);

    // Bumps the window's sequence version (while the locks are held, or after
    // their release when `bump_after_release`), releases the project lock and
    // then the history lock, and marks the sequence (and after a settings
    // change the project header) dirty. Returns the sequence's id.
    runtime::Task<utils::Uuid> commit(bool bump_after_release) &&;

    types::ProjectState& project() { return *project_; }
    state::UndoStack& history() { return *history_; }
    std::size_t sequence_index() const { return sequence_index_; }
    types::Sequence& sequence() { return project_->sequences[sequence_index_]; }
    bool header_changed() const { return header_changed_; }
    state::app::AppState& app() { return *app_; }

private:
    SequenceEdit(std::shared_ptr<state::app::AppState> app, HistoryHeld history, ProjectHeld project,
                 std::size_t index);

    std::shared_ptr<state::app::AppState> app_;
    // Declared in lock order: members are destroyed in reverse, so the
    // project lock goes first.
    HistoryHeld history_;
    ProjectHeld project_;
    std::size_t sequence_index_ = 0;
    bool header_changed_ = false;
};

// The dirty marks after a replay of undo history: the scene and graphic
// hooks and the text-file watcher for every rewritten file, then the changed
// sequences, the media index, the metadata sidecar and the project header
// as the outcome says. Both locks are already released.
runtime::Task<void> mark_dirty_after_apply(state::app::AppState& app,
                                           const sequence_undo::ApplyOutcome& outcome);

}  // namespace tavik::commands::sequence
