#include "sequence/undo/rebase.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "sequence/undo/apply.hpp"
#include "sequence/undo/undo_support.hpp"
#include "state/app/app_state.hpp"
#include "state/conditional_change.hpp"
#include "state/timeline_action.hpp"
#include "state/undo_action.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::sequence_undo::rebase {

namespace {

namespace ua = state::undo_action;
using state::UndoAction;
using state::UndoActions;
using types::ProjectState;

TavikError json_error(const json::Error& e) { return TavikError::serialization("JSON error: " + e.message()); }

Result<nlohmann::json> state_value(const ProjectState& state) {
    auto v = json::to_value(state);
    if (!v) return std::unexpected(json_error(v.error()));
    return std::move(*v);
}

void strip(nlohmann::json& value) {
    if (!value.is_object()) return;
    value.erase("project_info");
    value.erase("is_dirty");
    value.erase("active_sequence_id");
}

Result<nlohmann::json> snapshot_history_value(const state::ProjectSnapshot& snapshot) {
    return history_value(snapshot.to_state());
}

}  // namespace

Result<nlohmann::json> history_value(const ProjectState& state) {
    auto v = state_value(state);
    if (!v) return v;
    strip(*v);
    return v;
}

Result<UndoActions> rebase_snapshots(const UndoActions& actions, const UndoActions& counterparts,
                                     const ProjectState& state) {
    UndoActions out;
    out.reserve(actions.size());
    for (const UndoAction& action : actions) {
        const auto* replace = std::get_if<ua::ReplaceProjectState>(&action);
        if (!replace) {
            out.push_back(action);
            continue;
        }
        const ua::ReplaceProjectState* matching = nullptr;
        for (auto it = counterparts.rbegin(); it != counterparts.rend(); ++it) {
            if ((matching = std::get_if<ua::ReplaceProjectState>(&*it))) break;
        }
        if (!matching) return rejected("Snapshot history has no matching edit");
        auto target = snapshot_history_value(replace->state);
        if (!target) return std::unexpected(std::move(target.error()));
        auto counter = snapshot_history_value(matching->state);
        if (!counter) return std::unexpected(std::move(counter.error()));
        const state::ConditionalChange back = state::ConditionalChange::between(*target, *counter).inverse();
        auto present = state_value(state);
        if (!present) return std::unexpected(std::move(present.error()));
        auto slot = back.apply_slot(*present);
        if (!slot) return rejected(std::move(slot.error()));
        if (slot->is_missing()) return rejected("a Timeline document cannot be removed by an inverse");
        auto read = json::from_value<ProjectState>(*slot->value);
        if (!read) return std::unexpected(json_error(read.error()));
        ProjectState& rebased = *read;
        // The active sequence is not compared, so it comes from the present
        // state; it must still name a sequence.
        const bool names_one =
            rebased.active_sequence_id &&
            std::any_of(rebased.sequences.begin(), rebased.sequences.end(),
                        [&](const types::Sequence& s) { return s.id == *rebased.active_sequence_id; });
        if (!names_one) {
            rebased.active_sequence_id =
                rebased.sequences.empty() ? std::nullopt : std::optional(rebased.sequences.front().id);
        }
        // Revision counters are not part of the JSON form; keep the target's.
        for (auto& s : rebased.sequences) {
            if (const auto* t = replace->state.find_sequence(s.id)) s.version = t->version;
        }
        out.push_back(ua::ReplaceProjectState{state::ProjectSnapshot::capture(rebased)});
    }
    return out;
}

Result<void> apply_memory_actions(ProjectState& state, const UndoActions& actions) {
    for (const UndoAction& action : actions) {
        if (const auto* project = action.project()) {
            if (const auto* insert = std::get_if<ua::InsertSequence>(project)) {
                const auto& id = insert->sequence->id;
                if (std::any_of(state.sequences.begin(), state.sequences.end(),
                                [&](const types::Sequence& s) { return s.id == id; })) {
                    return rejected("This sequence already exists after another editor's change");
                }
                const std::size_t at = std::min<std::uint64_t>(insert->index, state.sequences.size());
                state.sequences.insert(state.sequences.begin() + static_cast<std::ptrdiff_t>(at), *insert->sequence);
                state.active_sequence_id = insert->active_sequence_id;
            } else if (const auto* remove = std::get_if<ua::RemoveSequence>(project)) {
                remove_sequence_for_history(state, remove->sequence_id);
            }
            continue;  // the media pool, files and the trash are not replayed in memory
        }
        if (const auto* replace = std::get_if<ua::ReplaceProjectState>(&action)) {
            const bool dirty = state.is_dirty;
            state = replace->state.to_state();
            state.is_dirty = dirty;
            continue;
        }
        auto r = apply_actions_in_place(state, UndoActions{action});
        if (!r) return std::unexpected(std::move(r.error()));
    }
    return {};
}

Result<UndoActions> prepare_history(const ProjectState& state, const UndoActions& actions,
                                    const UndoActions& counterparts) {
    auto rebased = rebase_snapshots(actions, counterparts, state);
    if (!rebased) return rebased;
    ProjectState work = state;
    if (auto r = apply_memory_actions(work, *rebased); !r) return std::unexpected(std::move(r.error()));
    auto back = rebase_snapshots(counterparts, actions, work);
    if (!back) return std::unexpected(std::move(back.error()));
    if (auto r = apply_memory_actions(work, *back); !r) return std::unexpected(std::move(r.error()));
    auto proved = history_value(work);
    if (!proved) return std::unexpected(std::move(proved.error()));
    auto present = history_value(state);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!state::json_equal(*proved, *present)) {
        return rejected("This undo conflicts with changes from another editor; their work was kept");
    }
    return rebased;
}

Result<void> record_applied(state::app::AppState& app_state, const ProjectState& before, const ProjectState& after,
                            const UndoActions& applied) {
    const bool whole_state = std::any_of(applied.begin(), applied.end(), [](const UndoAction& a) {
        if (const auto* p = a.project()) {
            return std::holds_alternative<ua::InsertSequence>(*p) || std::holds_alternative<ua::RemoveSequence>(*p);
        }
        return std::holds_alternative<ua::RestoreTextPosition>(a) || std::holds_alternative<ua::RestoreLayerPosition>(a) ||
               std::holds_alternative<ua::ClearTextWeight>(a) || std::holds_alternative<ua::RestoreCaptionDocument>(a) ||
               std::holds_alternative<ua::ReplaceProjectState>(a);
    });
    if (whole_state) {
        return project::project_sync_timeline_operations::record_import(app_state, before, after, true);
    }
    auto journal = app_state.project.timeline_journal();
    for (const UndoAction& action : applied) {
        if (const auto* c = std::get_if<ua::SequenceCommand>(&action)) {
            journal->push(after, c->sequence_id, state::edit_action(*c->command));
        } else if (const auto* plain = std::get_if<ua::Command>(&action)) {
            if (!before.active_sequence_id) return rejected("History has no target sequence");
            journal->push(after, *before.active_sequence_id, state::edit_action(*plain->command));
        }
    }
    return {};
}

}  // namespace tavik::commands::sequence_undo::rebase
