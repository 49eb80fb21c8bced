#pragma once
// The log of a window's timeline operations, kept for the live sync of the
// timeline. It lives behind a blocking mutex in the project domain
// (ProjectDomain::timeline_journal) and is held only for one journal call at
// a time: nothing else is locked while it is held.
//
// Beside its pending entries the journal tracks live edits: runs of
// transient edits (a drag in progress) whose final command has not arrived.
// A save does not capture the entries while one is open. A live edit is
// closed by its committed command, by any other action on its sequence, by
// returning to where it started, by `clear` or by rebinding; and, so that a
// lost final command cannot block saves for ever, `take_live_edits` hands
// open ones to the caller that commits them (commands/sequence_undo/live_edit).
//
// The records are declared in "state/timeline_action.hpp"; this header keeps
// them incomplete so that the window state stays light.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::edit {
class EditCommand;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::state {

struct TimelineAction;  // state/timeline_action.hpp
struct TimelineEdit;    // state/timeline_action.hpp

// An open live edit, as handed out to be committed.
struct LiveEdit {
    utils::Uuid sequence_id;
    std::string key;
    // The inverse commands captured when it began: they restore the state
    // from before the drag.
    std::vector<commands::edit::EditCommand> inverse;
    // The last transient command applied, none before the first.
    std::shared_ptr<const commands::edit::EditCommand> last_command;
    std::chrono::steady_clock::time_point last_activity;

    LiveEdit();
    LiveEdit(const LiveEdit&);
    LiveEdit(LiveEdit&&) noexcept;
    LiveEdit& operator=(const LiveEdit&);
    LiveEdit& operator=(LiveEdit&&) noexcept;
    ~LiveEdit();
};

class TimelineJournal {
public:
    using Clock = std::chrono::steady_clock;

    TimelineJournal();
    TimelineJournal(TimelineJournal&&) noexcept;
    TimelineJournal& operator=(TimelineJournal&&) noexcept;
    TimelineJournal(const TimelineJournal&) = delete;
    TimelineJournal& operator=(const TimelineJournal&) = delete;
    ~TimelineJournal();

    // Makes the journal belong to `project` (by its creation time); another
    // project's entries and live edits are dropped.
    void bind(const types::ProjectState& project);
    // Binds, closes the live edits the action ends and appends one entry
    // with a fresh operation id.
    void push(const types::ProjectState& project, const utils::Uuid& sequence_id, TimelineAction action);
    // Records one transient edit (the command just applied and the commands
    // that undo it): opens, keeps or closes its live edit. Appends nothing.
    void preview(const types::ProjectState& project, const utils::Uuid& sequence_id,
                 const commands::edit::EditCommand& command,
                 std::span<const commands::edit::EditCommand> inverse, Clock::time_point now = Clock::now());
    // Removes the entries whose id is among `edits`. Does not bind.
    void acknowledge(std::span<const TimelineEdit> edits);
    // Binds, then drops every entry and live edit.
    void clear(const types::ProjectState& project);

    // A copy of the pending entries, oldest first.
    std::vector<TimelineEdit> entries() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::size_t live_edit_count() const;
    bool has_live_edits() const { return live_edit_count() > 0; }
    std::optional<json::UtcDateTime> bound_created_at() const { return bound_created_at_; }

    // Removes and returns the live edits for which `which` holds (all of
    // them without a predicate), in no particular order.
    std::vector<LiveEdit> take_live_edits(const std::function<bool(const LiveEdit&)>& which = {});
    // The live edits idle since before `now - bound`.
    std::vector<LiveEdit> take_idle_live_edits(Clock::time_point now, Clock::duration bound);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::optional<json::UtcDateTime> bound_created_at_;
};

}  // namespace tavik::state
