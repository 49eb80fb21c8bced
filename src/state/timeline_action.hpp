#pragma once
// The records of the timeline journal: `TimelineAction`, what one timeline
// operation did to its sequence, and `TimelineEdit`, one journal entry (the
// operation id, the sequence and the action, flattened into one object).
//
//   {"id": "…", "sequence_id": "…", "type": "Rename", "name": "Cut 2"}
//
// The typed writer (json::to_text) emits "id", "sequence_id", "type" and then
// the kind's members in table order; value trees (write_timeline_edit) keep
// their keys sorted; readers take any order. Lists of entries are JSON
// arrays. Receipts are what sync sends for each entry inside a timeline
// transaction.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "edit/edit_command_kinds.hpp"
#include "state/conditional_change.hpp"
#include "types/sequence.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {

namespace timeline_action {
// One edit command applied to the sequence.
struct Edit {
    commands::edit::Box<commands::edit::EditCommand> command;
};
// The sequence was created at this place of the project's list.
struct Create {
    commands::edit::Box<types::Sequence> sequence;
    std::uint64_t index = 0;
};
struct Delete {};
struct Rename {
    std::string name;
};
// The project's order of sequence ids changed.
struct Order {
    std::vector<utils::Uuid> before;
    std::vector<utils::Uuid> after;
};
// The sequence's content was replaced from outside the edit commands.
struct Import {
    ConditionalChange change;
};
// The sequence's content was restored to an earlier state.
struct Revert {
    ConditionalChange change;
};
// These clips were moved into a new child sequence.
struct Nest {
    std::vector<utils::Uuid> clip_ids;
    std::string name;
    utils::Uuid child_id;
};
}  // namespace timeline_action

inline constexpr std::array<std::string_view, 8> kTimelineActionKinds = {
    "Edit", "Create", "Delete", "Rename", "Order", "Import", "Revert", "Nest"};

using TimelineActionVariant =
    std::variant<timeline_action::Edit, timeline_action::Create, timeline_action::Delete,
                 timeline_action::Rename, timeline_action::Order, timeline_action::Import,
                 timeline_action::Revert, timeline_action::Nest>;

struct TimelineAction : TimelineActionVariant {
    using TimelineActionVariant::TimelineActionVariant;
    TimelineAction() : TimelineActionVariant(timeline_action::Delete{}) {}
    std::string_view kind() const { return kTimelineActionKinds[index()]; }
};

TimelineAction edit_action(commands::edit::EditCommand command);

struct TimelineEdit {
    utils::Uuid id;           // the operation id, also its receipt's id
    utils::Uuid sequence_id;  // the sequence the operation applies to
    TimelineAction action;
};

// A value tree (keys sorted). Fails only where the command cannot be written.
json::Result<nlohmann::json> write_timeline_edit(const TimelineEdit& entry);
// From a value tree; the command by the buffered route (its kind may also
// stand as its position).
json::Result<TimelineEdit> read_timeline_edit(const nlohmann::json& value);
json::Result<nlohmann::json> write_timeline_edits(std::span<const TimelineEdit> entries);
json::Result<std::vector<TimelineEdit>> read_timeline_edits(const nlohmann::json& value);

// The members of one entry in writing order ("id", "sequence_id", "type",
// then the kind's own), each as a value tree; the typed codec's source.
json::Result<std::vector<std::pair<std::string_view, nlohmann::json>>> timeline_edit_members(
    const TimelineEdit& entry);

// A transient command's value: its JSON form, plain track volume and pan
// valued as their animated forms with a static value; null when the command
// cannot be written.
nlohmann::json preview_value(const commands::edit::EditCommand& command);
// A live edit's key: the compact text of the value's top-level "type" and
// "…_id" members in ascending order; "{}" for anything else.
std::string preview_key_value(const nlohmann::json& value);

// One receipt: {"operation_id", "base_revision", "payload": {"kind":
// "timeline.receipt", "edit_id"}}.
nlohmann::json timeline_receipt(const TimelineEdit& entry, std::uint64_t base_revision);
// Appends one receipt per entry, in order, to the body's "operations" array
// (created when missing).
void append_timeline_receipts(nlohmann::json& body, std::span<const TimelineEdit> entries,
                              std::uint64_t base_revision);

}  // namespace tavik::state

template <>
struct tavik::json::Codec<tavik::state::TimelineEdit> {
    template <class R>
    static bool read(R& r, tavik::state::TimelineEdit& out) {
        nlohmann::json tree;
        static constexpr std::array<std::string_view, 12> once = {
            "id", "sequence_id", "type", "command", "sequence", "index", "name", "before", "after", "change",
            "clip_ids", "child_id"};
        if (!tavik::state::detail::read_object_once(r, "struct TimelineEdit", once, tree)) return false;
        auto entry = tavik::state::read_timeline_edit(tree);
        if (!entry) return r.fail(std::move(entry.error()));
        out = std::move(*entry);
        return true;
    }
    template <class W>
    static bool write(W& w, const tavik::state::TimelineEdit& v) {
        auto members = tavik::state::timeline_edit_members(v);
        if (!members) return w.fail(std::move(members.error()));
        w.begin_object();
        for (const auto& [key, value] : *members) {
            if (!w.key(key) || !detail::write_tree(w, value)) return false;
        }
        w.end_object();
        return true;
    }
};
