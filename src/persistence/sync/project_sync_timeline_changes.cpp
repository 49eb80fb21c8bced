#include "persistence/sync/project_sync_timeline_changes.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "state/conditional_change.hpp"
#include "state/timeline_action.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_changes {

using Json = nlohmann::json;

namespace {

struct ChangedSequence {
    utils::Uuid id;
    const Json* value;
};

Result<std::vector<ChangedSequence>> sequences_of(const Json& timeline) {
    std::vector<ChangedSequence> out;
    if (!timeline.is_object()) return out;
    auto it = timeline.find("sequences");
    if (it == timeline.end() || it->is_null()) return out;
    if (!it->is_array()) return std::unexpected(TavikError::serialization("Timeline sequences are not an array"));
    for (const Json& sequence : *it) {
        const auto id_it = sequence.is_object() ? sequence.find("id") : sequence.end();
        if (!sequence.is_object() || id_it == sequence.end()) {
            return std::unexpected(TavikError::serialization("Timeline sequence has no id"));
        }
        auto id = json::from_value<utils::Uuid>(*id_it);
        if (!id) return std::unexpected(TavikError::serialization(id.error().to_string()));
        out.push_back(ChangedSequence{*id, &sequence});
    }
    return out;
}

}  // namespace

Result<std::vector<state::TimelineEdit>> sequence_changes(const Json& previous, const Json& next, bool as_revert) {
    auto before = sequences_of(previous);
    if (!before) return std::unexpected(std::move(before.error()));
    auto after = sequences_of(next);
    if (!after) return std::unexpected(std::move(after.error()));

    std::map<utils::Uuid, const Json*> before_by_id;
    for (const auto& s : *before) before_by_id.emplace(s.id, s.value);
    std::set<utils::Uuid> after_ids;
    for (const auto& s : *after) after_ids.insert(s.id);

    std::vector<state::TimelineEdit> out;
    // The list as a replay of these edits leaves it, for the order's check.
    std::vector<utils::Uuid> replayed;
    for (const auto& s : *before) {
        if (!after_ids.contains(s.id)) {
            out.push_back({utils::Uuid::v4(), s.id, state::timeline_action::Delete{}});
        } else {
            replayed.push_back(s.id);
        }
    }
    for (std::size_t i = 0; i < after->size(); ++i) {
        const ChangedSequence& s = (*after)[i];
        if (auto old = before_by_id.find(s.id); old != before_by_id.end()) {
            if (state::json_equal(*old->second, *s.value)) continue;
            state::ConditionalChange change = state::ConditionalChange::between(*old->second, *s.value);
            if (as_revert) {
                out.push_back({utils::Uuid::v4(), s.id, state::timeline_action::Revert{std::move(change)}});
            } else {
                out.push_back({utils::Uuid::v4(), s.id, state::timeline_action::Import{std::move(change)}});
            }
            continue;
        }
        auto sequence = json::from_value<types::Sequence>(*s.value);
        if (!sequence) return std::unexpected(TavikError::serialization(sequence.error().to_string()));
        state::timeline_action::Create create;
        *create.sequence = std::move(*sequence);
        create.index = i;
        out.push_back({utils::Uuid::v4(), s.id, std::move(create)});
        replayed.insert(replayed.begin() + static_cast<std::ptrdiff_t>(std::min(i, replayed.size())), s.id);
    }
    std::vector<utils::Uuid> order_after;
    for (const auto& s : *after) order_after.push_back(s.id);
    if (!order_after.empty() && replayed != order_after) {
        out.push_back({utils::Uuid::v4(), order_after.front(),
                       state::timeline_action::Order{std::move(replayed), std::move(order_after)}});
    }
    return out;
}

}  // namespace tavik::commands::project::project_sync_timeline_changes
