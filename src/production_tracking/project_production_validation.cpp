#include "production_tracking/project_production_validation.hpp"

#include "tavik-production-contract/validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {

namespace validation = production_contract::validation;

std::expected<void, std::string> validate_mutation_ids(std::string_view commit_id, std::string_view operation_id) {
    if (auto ok = validation::safe_id(commit_id, "commit ID"); !ok) return ok;
    return validation::safe_id(operation_id, "operation ID");
}

std::expected<nlohmann::json, std::string> bulk_update_operation(BulkProductionShotUpdateRequest update,
                                                                 std::unordered_set<std::string>& seen_shot_ids,
                                                                 std::unordered_set<std::string>& seen_operation_ids,
                                                                 const PatchNormalizer& normalize_patch) {
    // The bulk request's own commit ID plays no part here: only the
    // operation ID can fail this check.
    if (auto ok = validate_mutation_ids("bulk-commit", update.operation_id); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = validation::safe_id(update.shot_id, "Shot ID"); !ok) return std::unexpected(std::move(ok.error()));
    if (!seen_shot_ids.insert(update.shot_id).second) {
        return std::unexpected(std::string("bulk updates require unique Shot IDs"));
    }
    if (!seen_operation_ids.insert(update.operation_id).second) {
        return std::unexpected(std::string("bulk updates require unique operation IDs"));
    }
    auto normalized = normalize_patch(std::move(update.patch), std::move(update.expected_field_revisions));
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    nlohmann::json operation = nlohmann::json::object();
    operation["kind"] = "shot.update";
    operation["operation_id"] = std::move(update.operation_id);
    operation["shot_id"] = std::move(update.shot_id);
    operation["patch"] = std::move(normalized->first);
    operation["expected_field_revisions"] = std::move(normalized->second);
    return operation;
}

std::expected<void, std::string> check_priority_patch_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(std::string("Shot priority is invalid"));
    return validation::vocabulary_id(value.get_ref<const std::string&>(), "Shot priority");
}

std::expected<void, std::string> check_trashed_at_patch_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(std::string("Shot trashed timestamp must be text or null"));
    std::string why;
    if (!json::detail::parse_rfc3339(value.get_ref<const std::string&>(), why)) {
        return std::unexpected(std::string("Shot trashed timestamp must be RFC 3339"));
    }
    return {};
}

}  // namespace tavik::commands::production_tracking

TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ShotDueTargetRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ShotAssigneeRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ShotAssignmentRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ShotCreateInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateProductionShotRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdateProductionShotRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::PurgeProductionShotRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::BulkProductionShotUpdateRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::BulkUpdateProductionShotsRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdateProductionVocabularyRequest);
