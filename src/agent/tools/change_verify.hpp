#pragma once
// What an accepted change list needs besides running its tools: a
// fingerprint of the whole project (`project_revision`), a check after each
// timeline or media-bin operation that the project now looks the way the
// operation asked (`clip_spans`, `verify_op`), and the way back when the
// list fails (`rollback`). The guarded file writes compare revisions too;
// the edit-timeline tool rolls its own batches back the same way.
//
// Nothing holds a lock across the tools a list runs, so a page edit or
// another tool's edit can land between two of its operations. A list that
// tracks the boundaries of its own operations (`StepBoundary`) lets the
// rollback tell: when every undo step since the mark is the list's own and
// the project was written only inside its operations, the saved state is put
// back whole; otherwise only the list's own steps are reversed, newest
// first, the others' edits stay, and the rollback answers an error that
// says so.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/undo.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::change_verify {

// The byte length of the project's compact JSON text, ":", and 16
// lower-case hex digits of SipHash-1-3 (zero keys) over that length as a
// little-endian u64 followed by the text. A state that cannot be written
// gets the revision of the empty text ("0:..."). Never fails.
std::string project_revision(const types::ProjectState& state);

// `project_revision` of the window's project, under its read lock.
runtime::Task<std::string> current_revision(state::app::AppState& app);

// A revision, the project's write count (`project_writes`) and a full copy
// of the state, taken under one read lock.
struct Snapshot {
    std::string revision;
    std::uint64_t writes = 0;
    types::ProjectState state;
};
runtime::Task<Snapshot> snapshot(state::app::AppState& app);

// Where one media clip sits: its track and its timeline span in seconds.
struct ClipSpan {
    utils::Uuid track_id;
    double start = 0;
    double end = 0;
};
using ClipSpans = std::map<utils::Uuid, ClipSpan>;

// Every media clip of every track of every sequence; a later duplicate id
// replaces an earlier one.
ClipSpans clip_spans(const types::ProjectState& state);

struct Check {
    bool verified = false;
    std::string detail;
    friend bool operator==(const Check&, const Check&) = default;
};

// The check of one operation against the spans before it ran and the
// project after it; nothing when the operation has no check or an argument
// it needs is missing or of the wrong type.
std::optional<Check> verify_op(std::string_view op, const nlohmann::json& args, const ClipSpans& before,
                               const types::ProjectState& after);

// `start_sec` as a double (integers too), or nothing.
std::optional<double> arg_f64(const nlohmann::json& args);
// The string member `name` as a UUID, or nothing.
std::optional<utils::Uuid> arg_uuid(const nlohmann::json& args, std::string_view name);
// The string entries of the array that parse as UUIDs, in order.
std::vector<utils::Uuid> arg_uuid_list(const nlohmann::json& array);

// How many writers have taken the project's write lock so far, counting a
// holder of the lock itself. Every change to the project passes through that
// lock, so the project can only have changed between two readings that
// differ; reading it costs nothing, where a revision costs the whole text.
std::uint64_t project_writes(const state::app::AppState& app);

// The undo group's place and the project's write count at one instant, read
// under the history lock and the project's lock together: `writes` counts
// the writers that had let go of the project by then.
struct StepBoundary {
    std::optional<state::UndoMark> mark;
    std::uint64_t writes = 0;
};
// Under the project's read lock.
runtime::Task<StepBoundary> step_boundary(state::app::AppState& app);

// One operation of the caller's, between the boundaries before and after it.
struct OwnStep {
    StepBoundary before;
    StepBoundary after;
    // Set by the transaction that reads `before` under its locks (right after
    // it begins, holding the project's write lock) and `after` (right after
    // it records its history); a step whose transaction never began has none
    // and is not the caller's. The transaction's own hold of the write lock
    // is the step's whether or not it changed anything, so `after` counts it
    // from the start. A step's boundaries are only sound when read this way,
    // inside the step's own transaction: read outside it, a page edit that
    // takes the lock in between would be counted as the step's and a
    // rollback would drop or reverse it.
    bool read = false;
    void open(const state::UndoStack& history, const state::app::AppState& app);
    void close(const state::UndoStack& history);
};

// The steps an accepted change list's current operation made through the
// agent's timeline transactions, each with its boundaries read under its own
// locks. While a `StepLogScope` is alive for a window's state, every such
// transaction on it adds its step (`note_own_step`); others' edits, which do
// not pass through them, stay outside every step.
struct StepLog {
    std::vector<OwnStep> steps;
    // Called as each step is noted, with that transaction's locks held;
    // where a test queues another writer on the lock.
    std::function<void()> noted;
};
class StepLogScope {
public:
    StepLogScope(const state::app::AppState& app, StepLog& log);
    ~StepLogScope();
    StepLogScope(const StepLogScope&) = delete;
    StepLogScope& operator=(const StepLogScope&) = delete;

private:
    const state::app::AppState* app_;
    StepLog* log_;
};
// Whether a log is open for `app`: the transaction then reads its boundaries.
bool logs_steps(const state::app::AppState& app);
// Adds the step to every log open for `app`; called with its locks held.
void note_own_step(const state::app::AppState& app, const OwnStep& step);

// Where the caller's undo group stood when it began, and, when the caller
// tracked them, the boundaries of each of its operations since.
struct RollbackMark {
    state::UndoMark at;
    std::optional<std::vector<OwnStep>> steps;
};

// Puts the project back to `snapshot_state` (the state of the caller's
// snapshot, taken at the write count `snapshot_writes`) under the lifecycle lock,
// the history lock and the project's write lock: the inverse actions since
// the mark are replayed (files, trash), the state is replaced, the journal
// records the restore, the media bin is persisted as
// "media-bin-batch-rollback", the group is cut back to the mark, and the
// window is told (version, dirty marks, "sequence-updated").
//
// With tracked steps, the whole-state restore happens only when nothing but
// those steps touched the project since the snapshot. Otherwise only their
// inverse actions are replayed, newest first, on the present state; the
// other steps stay in the group and the answer is an error that says the
// list's own changes were reversed and the others kept. `app` may be null
// (no event is sent).
runtime::Task<Result<void>> rollback(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                     std::optional<RollbackMark> mark, std::uint64_t snapshot_writes,
                                     types::ProjectState snapshot_state);

}  // namespace tavik::commands::agent_tools::change_verify
