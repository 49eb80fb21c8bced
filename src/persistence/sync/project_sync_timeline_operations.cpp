#include "persistence/sync/project_sync_timeline_operations.hpp"

#include <map>

#include "state/app/app_state.hpp"
#include "state/conditional_change.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_operations {

namespace {

Result<std::map<utils::Uuid, nlohmann::json>> sequence_values(const types::ProjectState& project) {
    std::map<utils::Uuid, nlohmann::json> out;
    for (const auto& s : project.sequences) {
        auto v = json::to_value(s);
        if (!v) return std::unexpected(TavikError::serialization("JSON error: " + v.error().message()));
        out.emplace(s.id, std::move(*v));
    }
    return out;
}

std::vector<utils::Uuid> ids(const types::ProjectState& project) {
    std::vector<utils::Uuid> out;
    for (const auto& s : project.sequences) out.push_back(s.id);
    return out;
}

}  // namespace

Result<void> record_import(state::app::AppState& app_state, const types::ProjectState& before,
                           const types::ProjectState& after, bool as_revert) {
    auto old_values = sequence_values(before);
    if (!old_values) return std::unexpected(std::move(old_values.error()));
    auto new_values = sequence_values(after);
    if (!new_values) return std::unexpected(std::move(new_values.error()));

    // Present sequences in their new order first, then the removed ones.
    std::vector<std::pair<utils::Uuid, state::ConditionalChange>> changes;
    auto change_of = [&](const utils::Uuid& id) {
        std::optional<nlohmann::json> b;
        std::optional<nlohmann::json> a;
        if (auto it = old_values->find(id); it != old_values->end()) b = it->second;
        if (auto it = new_values->find(id); it != new_values->end()) a = it->second;
        state::ConditionalChange c = state::ConditionalChange::between_slots(b, a);
        if (!c.is_same()) changes.emplace_back(id, std::move(c));
    };
    for (const auto& s : after.sequences) change_of(s.id);
    for (const auto& s : before.sequences) {
        if (!new_values->contains(s.id)) change_of(s.id);
    }

    // A sequence's change does not say where it stands in the project's
    // list; the order does, whenever the id list changed.
    const std::vector<utils::Uuid> order_before = ids(before);
    const std::vector<utils::Uuid> order_after = ids(after);

    auto journal = app_state.project.timeline_journal();
    for (auto& [id, change] : changes) {
        if (as_revert) {
            journal->push(after, id, state::timeline_action::Revert{std::move(change)});
        } else {
            journal->push(after, id, state::timeline_action::Import{std::move(change)});
        }
    }
    if (order_before != order_after) {
        // The order is the project's; it is filed under the active sequence
        // (else the first one there is).
        const utils::Uuid target = after.active_sequence_id.value_or(
            order_after.empty() ? order_before.front() : order_after.front());
        journal->push(after, target, state::timeline_action::Order{order_before, order_after});
    }
    return {};
}

Result<nlohmann::json> portable_edits(const types::ProjectState& /*project*/,
                                      std::span<const state::TimelineEdit> edits) {
    auto value = state::write_timeline_edits(edits);
    if (!value) return std::unexpected(TavikError::serialization(value.error().to_string()));
    remove_device_fields(*value);
    return std::move(*value);
}

void remove_device_fields(nlohmann::json& value) {
    if (value.is_array()) {
        for (auto& element : value) remove_device_fields(element);
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key == "source_path" || key == "ocio_config_path") {
                member = nullptr;
            } else {
                remove_device_fields(member);
            }
        }
    }
}

}  // namespace tavik::commands::project::project_sync_timeline_operations
