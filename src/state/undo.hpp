#pragma once
// A project window's undo history: labelled entries, each holding the
// in-memory actions that redo and undo one change, the position `current`
// (entries before it are applied, the rest form the redo tail), and nested
// groups that collect several changes into one entry.
//
// The stack has no lock of its own: it lives behind the window's undo mutex
// (ProjectDomain::undo) and every call below is made with that mutex held.
// No operation fails; misuse (a change for a group that is not open, a mark
// past the group's lists) is absorbed.
//
// The actions are declared in "state/undo_action.hpp"; this header keeps
// them incomplete so that the window state does not pull in the edit
// command vocabulary. Code that builds or reads actions includes both.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::runtime {
class Notify;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::state {

struct UndoAction;               // state/undo_action.hpp
struct ProjectSnapshot;          // state/undo_action.hpp
using UndoActions = std::vector<UndoAction>;

struct UndoEntry {
    std::string label;  // what the history panel shows
    UndoActions redo;   // applied front to back to redo the change
    UndoActions undo;   // applied front to back to undo it
    json::UtcDateTime time{};  // when the entry was pushed

    UndoEntry();
    UndoEntry(std::string label, UndoActions redo, UndoActions undo, json::UtcDateTime time);
    UndoEntry(const UndoEntry&);
    UndoEntry(UndoEntry&&) noexcept;
    UndoEntry& operator=(const UndoEntry&);
    UndoEntry& operator=(UndoEntry&&) noexcept;
    ~UndoEntry();
};

// The group being collected while at least one level is open: redo blocks
// oldest first, undo blocks newest first, so both apply front to back.
struct PendingGroup {
    std::string label;
    UndoActions redo;
    UndoActions undo;

    PendingGroup();
    explicit PendingGroup(std::string label);
    PendingGroup(const PendingGroup&);
    PendingGroup(PendingGroup&&) noexcept;
    PendingGroup& operator=(const PendingGroup&);
    PendingGroup& operator=(PendingGroup&&) noexcept;
    ~PendingGroup();
};

// A place inside the open group: the lengths of its two lists.
struct UndoMark {
    std::size_t redo = 0;
    std::size_t undo = 0;
    friend bool operator==(const UndoMark&, const UndoMark&) = default;
};

// One row of `get_undo_history`.
struct UndoHistoryEntry {
    std::string label;
    std::int64_t timestamp_ms = 0;  // whole milliseconds since the Unix epoch
    friend bool operator==(const UndoHistoryEntry&, const UndoHistoryEntry&) = default;
};

// The answer of `get_undo_history`: {"entries": [...], "current": n}.
struct UndoHistory {
    std::vector<UndoHistoryEntry> entries;
    std::size_t current = 0;
};

// Milliseconds since the epoch, truncated towards the past.
std::int64_t timestamp_ms(json::UtcDateTime time);

class UndoStack {
public:
    // `group_waiter`: woken once whenever the outermost group closes (the
    // dirty-file marks' handle, so that save-on-edit runs after a turn).
    explicit UndoStack(std::size_t max_entries, std::shared_ptr<runtime::Notify> group_waiter = nullptr);
    UndoStack(UndoStack&&) noexcept;
    UndoStack& operator=(UndoStack&&) noexcept;
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;
    ~UndoStack();

    // Drops the redo tail, appends the entry stamped now, moves `current`
    // to the end and drops the oldest entries beyond the maximum.
    void push(std::string label, UndoActions redo, UndoActions undo);
    // Opens one group level; only the outermost label names the entry.
    void begin_sequence_group(std::string label, std::optional<utils::Uuid> target);
    // Adds one change to the open group; without one the change is dropped.
    void push_to_group(UndoActions redo, UndoActions undo);
    // One change the caller made: into the open group when there is one,
    // else an entry of its own under `label`.
    void record(std::string label, UndoActions redo, UndoActions undo);
    // Closes one level (call only while a group is open); the outermost one
    // pushes the group's entry when it holds any action and wakes the
    // waiter. Removing the level's bookend is the caller's step.
    void finish_group_level();
    // Names the open group's entry anew (an agent turn names it by its
    // summary when it ends); without an open group the label is dropped.
    void rename_pending_group(std::string label);
    // The open group's place now; none when no group is pending.
    std::optional<UndoMark> mark() const;
    // Copies of the undo actions recorded since the mark, newest first.
    UndoActions reverse_since_mark(std::size_t undo_mark) const;
    // Forgets the open group's actions recorded since the mark.
    void truncate_group(std::size_t redo_mark, std::size_t undo_mark);
    // Forgets the history and any open group; the limit, the waiter and
    // `group_start` stay.
    void clear();
    // Labels and times of every entry, the redo tail included.
    std::vector<UndoHistoryEntry> history() const;
    UndoHistory history_answer() const { return {history(), current_}; }
    // Removes every entry that moves the trash batch of that operation.
    void remove_project_file_trash(const utils::Uuid& operation_id);

    // A snapshot of `state` for a whole-state action. Sequences, media
    // lists, bins and settings equal to what an entry of this stack already
    // holds are shared with it instead of copied.
    ProjectSnapshot snapshot(const types::ProjectState& state);

    const std::vector<UndoEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::size_t current() const { return current_; }
    // Undo and redo move the position themselves (and put it back on failure).
    void set_current(std::size_t current) { current_ = current; }
    std::size_t max_entries() const { return max_entries_; }
    std::size_t group_depth() const { return group_depth_; }
    std::size_t group_start() const { return group_start_; }
    bool group_open() const { return group_depth_ > 0; }
    const std::optional<PendingGroup>& pending_group() const { return pending_group_; }
    // One per open level: the group's target sequence, if any.
    std::vector<std::optional<utils::Uuid>>& open_bookends() { return open_bookends_; }
    const std::vector<std::optional<utils::Uuid>>& open_bookends() const { return open_bookends_; }
    void set_group_waiter(std::shared_ptr<runtime::Notify> waiter);
    const std::shared_ptr<runtime::Notify>& group_waiter() const { return group_waiter_; }

private:
    struct SnapshotPool;
    void share(UndoActions& actions);

    std::vector<UndoEntry> entries_;  // oldest first
    std::vector<std::optional<utils::Uuid>> open_bookends_;
    std::optional<PendingGroup> pending_group_;
    std::size_t current_ = 0;
    std::size_t max_entries_;
    std::size_t group_depth_ = 0;
    std::size_t group_start_ = 0;
    std::shared_ptr<runtime::Notify> group_waiter_;
    std::unique_ptr<SnapshotPool> pool_;
};

}  // namespace tavik::state
