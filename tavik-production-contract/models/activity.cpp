#include "tavik-production-contract/models/activity.hpp"

#include <unordered_set>

#include "utils/json/value.hpp"

namespace tavik::production_contract {

namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

validation::Checked check_record(const ProductionActivityRecord& record, std::string_view expected_project_id) {
    const std::pair<const std::string*, std::string_view> ids[] = {
        {&record.activity_id, "Activity ID"},         {&record.document_id, "Activity document ID"},
        {&record.project_id, "Activity Project ID"},  {&record.commit_id, "Activity commit ID"},
        {&record.operation_id, "Activity operation ID"}, {&record.actor_user_id, "Activity actor user ID"},
        {&record.entity_id, "Activity entity ID"},
    };
    for (const auto& [id, label] : ids) {
        if (auto ok = validation::safe_id(*id, label); !ok) return ok;
    }
    if (record.project_id != expected_project_id) return fail("Production Activity Project identity mismatch");
    if (record.revision == 0) return fail("Production Activity revision must be positive");
    if (auto ok = validation::safe_id(record.kind, "Activity operation kind"); !ok) return ok;
    if (auto ok = validation::required(record.summary, "Activity summary"); !ok) return ok;
    return validation::required(record.occurred_at, "Activity timestamp");
}

validation::CursorParts position(const ProductionActivityRecord& record) {
    return {record.revision, record.operation_index};
}

bool older(const validation::CursorParts& a, const validation::CursorParts& b) {
    return a.revision < b.revision || (a.revision == b.revision && a.operation_index < b.operation_index);
}

}  // namespace

validation::Checked ProductionActivityPage::validate(std::string_view expected_project_id) const {
    if (has_more != next_cursor.has_value()) return fail("Production Activity pagination state is inconsistent");
    std::unordered_set<std::string_view> activity_ids;
    activity_ids.reserve(items.size());
    for (std::size_t i = 0; i != items.size(); ++i) {
        if (auto ok = check_record(items[i], expected_project_id); !ok) return ok;
        if (!activity_ids.insert(items[i].activity_id).second) return fail("Production Activity IDs must be unique");
        if (i > 0 && !older(position(items[i]), position(items[i - 1]))) {
            return fail("Production Activity entries must be strictly newest-first");
        }
    }
    if (next_cursor) {
        auto cursor = validation::cursor_parts(*next_cursor);
        if (!cursor) return fail(std::move(cursor.error()));
        if (!items.empty() && older(position(items.back()), *cursor)) {
            return fail("Production Activity cursor must not follow the last visible entry");
        }
    }
    return {};
}

}  // namespace tavik::production_contract

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionActivityRecord);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionActivityPage);
