#pragma once
// The one transaction every change of a window's timelines passes through,
// and the one place that takes the history lock.
//
// An edit of one sequence:
//
//   auto edit = co_await SequenceEdit::begin(app, sequence_id);   // history, then project lock
//   if (!edit) return edit.error();
//   auto applied = edit->apply(command);                          // the editor changes the sequence
//   if (!applied) return applied.error();                         // dropping `edit` releases both locks
//   edit->record_history(std::move(command), std::move(applied->inverse_commands),
//                        std::move(applied->restore_action));     // journal, then undo entry
//   co_await std::move(*edit).commit(false);                      // bump, release, mark dirty
//
// A change of the project as a whole (nesting a selection, appending a
// placement, deleting a sequence, a whole-text import, a graphic edit that
// forks its media) has no target sequence: `begin_project` takes the same
// two locks, `apply_project` runs the step on the whole project (or
// `replace_project` puts an imported one in), `record` writes the caller's
// own journal entries and then its ready-made undo entry (or `clear_history`
// drops a history the replaced project owned), and `commit` bumps, releases
// and sets the dirty marks the step asked for with `mark_after`, in the
// order asked.
//
// Code that only needs the history held while it does something else (undo
// and redo replay, clearing the history on open, close, reload and recovery,
// a save snapshot that must see one instant, media and file operations that
// record their own entries) takes a `HistoryLock`: the history lock, then,
// when asked, the project lock for reading or writing. No other code takes
// the history lock.
//
// The history lock is always taken before the project lock and released
// after it; the journal lock is taken only for one push inside both. Dirty
// marks are set after both locks are free, so a save that starts at once
// sees a consistent project. No lifecycle lock is taken: a caller that needs
// it takes it before either.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edit/edit_command.hpp"
#include "sequence/tracks_delta.hpp"
#include "base/error.hpp"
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

// The history lock and, after it, the project lock: the lock order of
// everything that touches the undo history, kept in this one type. The
// project lock may be taken at once or later (a walk that first reads the
// history alone), for reading or for writing, and may be released early;
// the history lock always goes last, when the lock is dropped or released.
class HistoryLock {
public:
    using HistoryHeld = runtime::Held<state::UndoStack, runtime::AsyncMutex::Guard>;
    using ProjectHeld = runtime::Held<types::ProjectState, runtime::AsyncRwLock::WriteGuard>;
    using ProjectRead = runtime::Held<const types::ProjectState, runtime::AsyncRwLock::ReadGuard>;

    // The history lock alone.
    static runtime::Task<HistoryLock> take(state::app::AppState& app);
    // The history lock, then the project lock for writing or for reading.
    static runtime::Task<HistoryLock> with_project(state::app::AppState& app);
    static runtime::Task<HistoryLock> with_project_read(state::app::AppState& app);

    HistoryLock(HistoryLock&&) noexcept = default;
    // Whatever this one held goes first, in the release order.
    HistoryLock& operator=(HistoryLock&& other) noexcept;

    // The project lock, taken while the history lock is held; the project
    // for changing, or for reading.
    runtime::Task<types::ProjectState*> write_project();
    runtime::Task<const types::ProjectState*> read_project();

    state::UndoStack& history() { return *history_; }
    // The project as written; only with the write lock.
    types::ProjectState& project() { return *write_; }
    // The project as read, under either lock.
    const types::ProjectState& view() const { return write_ ? *write_ : *read_; }
    bool holds_project() const { return static_cast<bool>(write_) || static_cast<bool>(read_); }
    state::app::AppState& app() { return *app_; }

    // The caller's ready-made undo entry under `label`, or its actions added
    // to the open group.
    void record_undo(std::string label, state::UndoActions redo, state::UndoActions undo);

    // The project lock alone, keeping the history lock.
    void release_project();
    // The project lock, then the history lock.
    void release();

private:
    HistoryLock(state::app::AppState& app, HistoryHeld history) : app_(&app), history_(std::move(history)) {}

    state::app::AppState* app_ = nullptr;
    // Declared in lock order: members are destroyed in reverse, so a
    // project lock goes before the history lock.
    HistoryHeld history_;
    ProjectRead read_;
    ProjectHeld write_;
};

// A dirty mark that a whole-project transaction sets after its release.
enum class DirtyMark { project_header, media_index, meta };

// When a transaction bumps the window's sequence version.
enum class Bump { while_held, after_release, none };

class SequenceEdit {
public:
    using ProjectHeld = HistoryLock::ProjectHeld;
    using HistoryHeld = HistoryLock::HistoryHeld;

    // Takes the history lock, then the project lock for writing, and finds
    // the sequence by id (or the active one). On an error both locks are
    // released before it is returned.
    static runtime::Task<Result<SequenceEdit>> begin(std::shared_ptr<state::app::AppState> app,
                                                     std::optional<utils::Uuid> sequence_id);
    // The same two locks for a change of the project as a whole: no target
    // sequence. The caller keeps `app` alive until the commit.
    static runtime::Task<SequenceEdit> begin_project(state::app::AppState& app);
    // The same over locks the caller took itself (to time each wait): the
    // history lock and the project lock for writing.
    static SequenceEdit begin_project(HistoryLock locks);

    // Dropping an uncommitted transaction releases the project lock, then
    // the history lock, and does nothing else.
    SequenceEdit(SequenceEdit&&) noexcept = default;
    SequenceEdit& operator=(SequenceEdit&& other) noexcept;

    // Runs the step; on success the project is marked modified, the
    // sequence's revision rises by one and the tracks delta is finished. A
    // refusal changes none of the transaction's bookkeeping.
    Result<AppliedEdit> apply(const edit::EditCommand& command, EditorStep step = &apply_editor_command);

    // The whole-project step: `step(project)` changes the project in place
    // and answers a `Result`; on success the project is marked modified. A
    // refused step must leave the project as it found it.
    template <class Step>
    auto apply_project(Step&& step) {
        auto done = std::forward<Step>(step)(project());
        if (done) project().is_dirty = true;
        return done;
    }
    // An imported project in place of the window's, marked modified.
    void replace_project(types::ProjectState next);

    // Replay ids into the command, one `Edit` journal entry, then one undo
    // entry (or an addition to the open group). Cannot fail.
    void record_history(edit::EditCommand command, std::vector<edit::EditCommand> inverse,
                        std::optional<state::UndoAction> restore);

    // Whether a ready-made entry joins an open undo group or always stands
    // on its own.
    enum class Grouping { join_open_group, own_entry };
    // The caller's own journal entries, `journal(app, project)` pushing them
    // through journal_records.hpp, then its ready-made undo entry.
    template <class Journal>
    void record(Journal&& journal, std::string label, state::UndoActions redo, state::UndoActions undo,
                Grouping grouping = Grouping::join_open_group) {
        std::forward<Journal>(journal)(app(), static_cast<const types::ProjectState&>(project()));
        record_undo(std::move(label), std::move(redo), std::move(undo), grouping);
    }
    // A ready-made undo entry with no journal entry of its own.
    void record_undo(std::string label, state::UndoActions redo, state::UndoActions undo,
                     Grouping grouping = Grouping::join_open_group);
    // The history belongs to a project that is being replaced whole: its
    // entries would change the new one wrongly.
    void clear_history();

    // A dirty mark for the commit to set after the release, in the order
    // asked, after the target sequence's own marks.
    void mark_after(DirtyMark mark) { marks_.emplace_back(mark); }
    void mark_after(const utils::Uuid& sequence_id) { marks_.emplace_back(sequence_id); }

    // Bumps the window's sequence version (while the locks are held, or after
    // their release when `bump_after_release`), releases the project lock and
    // then the history lock, and marks the sequence (and after a settings
    // change the project header) dirty, then the marks asked for. Returns the
    // sequence's id.
    runtime::Task<utils::Uuid> commit(bool bump_after_release) &&;
    // The whole-project commit: bump as asked, release both locks, then the
    // marks asked for.
    runtime::Task<void> commit_project(Bump bump) &&;

    types::ProjectState& project() { return locks_.project(); }
    state::UndoStack& history() { return locks_.history(); }
    std::size_t sequence_index() const { return *sequence_index_; }
    types::Sequence& sequence() { return project().sequences[*sequence_index_]; }
    bool header_changed() const { return header_changed_; }
    state::app::AppState& app() { return *app_; }

private:
    SequenceEdit(state::app::AppState& app, std::shared_ptr<state::app::AppState> keep, HistoryLock locks,
                 std::optional<std::size_t> index);
    runtime::Task<void> set_marks(state::app::AppState& app);

    state::app::AppState* app_ = nullptr;
    std::shared_ptr<state::app::AppState> keep_;
    HistoryLock locks_;
    std::optional<std::size_t> sequence_index_;
    bool header_changed_ = false;
    std::vector<std::variant<DirtyMark, utils::Uuid>> marks_;
};

// A whole project read from another form (a timeline text, an interchange
// file) takes the open one's place in one transaction. The imported project
// exists in no file yet, so it counts as changed and every file of it is
// marked to be written; the history goes with the project it belonged to,
// since its entries name the replaced project's sequences and clips.
runtime::Task<void> replace_with_imported(state::app::AppState& app, types::ProjectState imported);

// The dirty marks after a replay of undo history: the scene and graphic
// hooks and the text-file watcher for every rewritten file, then the changed
// sequences, the media index, the metadata sidecar and the project header
// as the outcome says. Both locks are already released.
runtime::Task<void> mark_dirty_after_apply(state::app::AppState& app,
                                           const sequence_undo::ApplyOutcome& outcome);

}  // namespace tavik::commands::sequence
