#include "production_tracking/project_production_validation.hpp"

#include <algorithm>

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

namespace {

using Json = nlohmann::json;
using Check = std::expected<void, std::string>;

std::unexpected<std::string> shot_fail(std::string message) { return std::unexpected(std::move(message)); }

Check text_within(const Json& value, std::size_t max_bytes, std::string_view not_text, std::string_view too_long) {
    if (!value.is_string()) return shot_fail(std::string(not_text));
    if (value.get_ref<const std::string&>().size() > max_bytes) return shot_fail(std::string(too_long));
    return {};
}

Check nullable_text_within(const Json& value, std::size_t max_bytes, std::string_view not_text,
                           std::string_view too_long) {
    if (value.is_null()) return {};
    return text_within(value, max_bytes, not_text, too_long);
}

Check nullable_safe_id(const Json& value, std::string_view label) {
    if (value.is_null()) return {};
    if (!value.is_string()) return shot_fail(std::string(label) + " must be text or null");
    return validation::safe_id(value.get_ref<const std::string&>(), label);
}

Check shot_id_array(const Json& value, std::string_view label) {
    const std::string prefix(label);
    if (!value.is_array()) return shot_fail(prefix + " must be an array");
    std::vector<std::string> ids;
    ids.reserve(value.size());
    for (const Json& id : value) {
        if (!id.is_string()) return shot_fail(prefix + " must be an array");
        ids.push_back(id.get<std::string>());
    }
    return validate_ids(ids, label);
}

Check creative_links(const Json& value) {
    // The count is judged before any element is looked at.
    const bool ok = value.is_array() && value.size() <= 1000 &&
                    std::ranges::all_of(value, [](const Json& link) { return link.is_object(); });
    if (!ok) return shot_fail("creative Asset links must be an array of delivery receipts");
    return {};
}

template <class T>
std::expected<T, std::string> read_shot_record(const Json& value, std::string_view invalid) {
    auto read = json::from_value<T>(value);
    if (!read) return std::unexpected(std::string(invalid) + read.error().to_string());
    return std::move(*read);
}

constexpr std::pair<std::string_view, std::string_view> kShotPatchFields[] = {
    {"assignment", "assignment"},
    {"code", "code"},
    {"creativeAssetLinks", "creative_asset_links"},
    {"description", "description"},
    {"dueTarget", "due_target"},
    {"linkedAssetIds", "linked_asset_ids"},
    {"linkedWorkspaceIds", "linked_workspace_ids"},
    {"priority", "priority"},
    {"priorityReason", "priority_reason"},
    {"representativeVersionId", "representative_version_id"},
    {"sequence", "sequence"},
    {"sortKey", "sort_key"},
    {"startDate", "start_date"},
    {"status", "status"},
    {"thumbnailAssetId", "thumbnail_asset_id"},
    {"trashedAt", "trashed_at"},
};

Json optional_text_value(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

const char* shot_mode_name(ShotAssignmentModeRequest mode) {
    return mode == ShotAssignmentModeRequest::open_pool ? "open_pool" : "direct";
}

const char* shot_role_name(ShotAssigneeRoleRequest role) {
    return role == ShotAssigneeRoleRequest::helper ? "helper" : "primary";
}

}  // namespace

Check validate_ids(const std::vector<std::string>& ids, std::string_view label) {
    for (const std::string& id : ids) {
        if (auto ok = validation::safe_id(id, label); !ok) return ok;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(ids.size());
    for (const std::string& id : ids) {
        if (!seen.insert(id).second) return shot_fail(std::string(label) + " must be unique");
    }
    return {};
}

Check validate_due(const ShotDueTargetRequest& due) {
    if (due.due_date) {
        if (auto ok = validation::calendar_date(*due.due_date, "Shot due date"); !ok) return ok;
    }
    if (auto ok = validation::optional_id(due.milestone_id, "milestone ID"); !ok) return ok;
    if (due.milestone_name && due.milestone_name->size() > 256) return shot_fail("milestone name is too long");
    return {};
}

Json due_value(const ShotDueTargetRequest& due) {
    Json value = Json::object();
    value["due_date"] = optional_text_value(due.due_date);
    value["milestone_id"] = optional_text_value(due.milestone_id);
    value["milestone_name"] = optional_text_value(due.milestone_name);
    return value;
}

Check validate_assignment(const std::vector<ShotAssigneeRequest>& assignees) {
    std::vector<std::string> user_ids;
    user_ids.reserve(assignees.size());
    for (const ShotAssigneeRequest& assignee : assignees) user_ids.push_back(assignee.user_id);
    return validate_ids(user_ids, "Shot assignee user IDs");
}

Json assignment_value(const ShotAssignmentRequest& assignment) {
    Json assignees = Json::array();
    for (const ShotAssigneeRequest& assignee : assignment.assignees) {
        assignees.push_back(Json{{"user_id", assignee.user_id}, {"role", shot_role_name(assignee.role)}});
    }
    return Json{{"mode", shot_mode_name(assignment.mode)}, {"assignees", std::move(assignees)}};
}

std::expected<std::string_view, std::string> patch_field(std::string_view page_name) {
    for (const auto& [page, contract] : kShotPatchFields) {
        if (page == page_name) return contract;
    }
    return std::unexpected("unsupported Shot patch field: " + std::string(page_name));
}

Check validate_patch_value(std::string_view page_name, const Json& value) {
    if (page_name == "code") return text_within(value, 256, "Board title must be text", "Board title is too long");
    if (page_name == "status") {
        if (!value.is_string()) return shot_fail("Shot status is invalid");
        return validation::vocabulary_id(value.get_ref<const std::string&>(), "Shot status");
    }
    if (page_name == "sortKey") return text_within(value, 256, "Shot sort key must be text", "Shot sort key is too long");
    if (page_name == "sequence") {
        return nullable_text_within(value, 256, "Shot sequence must be text or null", "Shot sequence is too long");
    }
    if (page_name == "priority") return check_priority_patch_value(value);
    if (page_name == "dueTarget") {
        auto due = read_shot_record<ShotDueTargetRequest>(value, "Shot due target is invalid: ");
        if (!due) return std::unexpected(std::move(due.error()));
        return validate_due(*due);
    }
    if (page_name == "trashedAt") return value.is_null() ? Check{} : check_trashed_at_patch_value(value);
    if (page_name == "startDate") {
        if (value.is_null()) return {};
        if (!value.is_string()) return shot_fail("Shot start date must be text or null");
        return validation::calendar_date(value.get_ref<const std::string&>(), "Shot start date");
    }
    if (page_name == "assignment") {
        auto assignment = read_shot_record<ShotAssignmentRequest>(value, "Shot assignment is invalid: ");
        if (!assignment) return std::unexpected(std::move(assignment.error()));
        return validate_assignment(assignment->assignees);
    }
    if (page_name == "description") {
        return text_within(value, 100000, "Shot description must be text", "Shot description is too long");
    }
    if (page_name == "priorityReason") {
        return nullable_text_within(value, 10000, "priority reason must be text or null", "priority reason is too long");
    }
    if (page_name == "linkedAssetIds") return shot_id_array(value, "linked Asset IDs");
    if (page_name == "linkedWorkspaceIds") return shot_id_array(value, "linked Workspace IDs");
    // Both asset references are judged, and reported, alike.
    if (page_name == "thumbnailAssetId" || page_name == "representativeVersionId") {
        return nullable_safe_id(value, "Shot thumbnail asset ID");
    }
    if (page_name == "creativeAssetLinks") return creative_links(value);
    return std::unexpected(patch_field(page_name).error());
}

std::expected<NormalizedPatch, std::string> normalize_patch(Json patch,
                                                            std::map<std::string, std::uint64_t> expected_field_revisions) {
    if (!patch.is_object()) return shot_fail("Shot patch must be an object");
    if (patch.empty()) return shot_fail("Shot patch must not be empty");
    const auto revision_message = [] { return shot_fail("every patched field needs exactly one positive revision precondition"); };
    if (patch.size() != expected_field_revisions.size()) return revision_message();
    for (const auto& [name, value] : patch.items()) {
        if (!expected_field_revisions.contains(name)) return revision_message();
    }
    for (const auto& [name, revision] : expected_field_revisions) {
        if (revision == 0) return revision_message();
    }
    NormalizedPatch normalized{Json::object(), Json::object()};
    for (auto& [name, value] : patch.items()) {
        auto contract = patch_field(name);
        if (!contract) return std::unexpected(std::move(contract.error()));
        if (auto ok = validate_patch_value(name, value); !ok) return std::unexpected(std::move(ok.error()));
        Json output;
        if (name == "assignment") {
            output = assignment_value(*read_shot_record<ShotAssignmentRequest>(value, ""));
        } else if (name == "dueTarget") {
            output = due_value(*read_shot_record<ShotDueTargetRequest>(value, ""));
        } else {
            output = std::move(value);
        }
        const std::string key(*contract);
        normalized.first[key] = std::move(output);
        normalized.second[key] = expected_field_revisions.at(name);
    }
    return normalized;
}

std::expected<Json, std::string> create_shot_value(ShotCreateInput shot) {
    if (auto ok = validation::safe_id(shot.shot_id, "Shot ID"); !ok) return std::unexpected(std::move(ok.error()));
    if (shot.code.size() > 256) return shot_fail("Board title is too long");
    if (shot.sequence && shot.sequence->size() > 256) return shot_fail("Shot sequence is too long");
    if (shot.description.size() > 100000) return shot_fail("Shot description is too long");
    if (auto ok = validate_due(shot.due_target); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = validation::vocabulary_id(shot.status, "Shot status"); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = validation::vocabulary_id(shot.priority, "Shot priority"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (shot.priority_reason && shot.priority_reason->size() > 10000) return shot_fail("priority reason is too long");
    if (auto ok = validate_ids(shot.linked_workspace_ids, "linked Workspace IDs"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (shot.start_date) {
        if (auto ok = validation::calendar_date(*shot.start_date, "Shot start date"); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }
    if (auto ok = validate_assignment(shot.assignment.assignees); !ok) return std::unexpected(std::move(ok.error()));

    Json value = Json::object();
    value["shot_id"] = std::move(shot.shot_id);
    value["code"] = std::move(shot.code);
    value["sequence"] = optional_text_value(shot.sequence);
    value["description"] = std::move(shot.description);
    value["status"] = std::move(shot.status);
    value["due_target"] = due_value(shot.due_target);
    value["priority"] = std::move(shot.priority);
    value["priority_reason"] = optional_text_value(shot.priority_reason);
    value["linked_workspace_ids"] = std::move(shot.linked_workspace_ids);
    value["start_date"] = optional_text_value(shot.start_date);
    if (shot.assignment.mode == ShotAssignmentModeRequest::open_pool || !shot.assignment.assignees.empty()) {
        value["assignment"] = assignment_value(shot.assignment);
    }
    if (shot.creative_asset_links) {
        Json links(std::move(*shot.creative_asset_links));
        if (auto ok = creative_links(links); !ok) return std::unexpected(std::move(ok.error()));
        value["creative_asset_links"] = std::move(links);
    }
    return value;
}

std::expected<std::vector<Json>, std::string> normalize_bulk_updates(std::vector<BulkProductionShotUpdateRequest> updates) {
    if (updates.empty() || updates.size() > kMaxBulkShotUpdates) {
        return shot_fail("bulk Shot updates must contain between 1 and 1000 updates");
    }
    std::unordered_set<std::string> seen_shot_ids;
    std::unordered_set<std::string> seen_operation_ids;
    seen_shot_ids.reserve(updates.size());
    seen_operation_ids.reserve(updates.size());
    static const PatchNormalizer kNormalizePatch = [](Json patch, std::map<std::string, std::uint64_t> revisions) {
        return normalize_patch(std::move(patch), std::move(revisions));
    };
    std::vector<Json> operations;
    operations.reserve(updates.size());
    for (BulkProductionShotUpdateRequest& update : updates) {
        auto operation = bulk_update_operation(std::move(update), seen_shot_ids, seen_operation_ids, kNormalizePatch);
        if (!operation) return std::unexpected(std::move(operation.error()));
        operations.push_back(std::move(*operation));
    }
    return operations;
}

std::expected<Json, std::string> vocabulary_update_operation(UpdateProductionVocabularyRequest request) {
    if (auto ok = validate_mutation_ids(request.commit_id, request.operation_id); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const auto [list, label, maximum] = [&]() -> std::tuple<const char*, const char*, std::size_t> {
        switch (request.list) {
            case VocabularyList::statuses: return {"statuses", "status", 64};
            case VocabularyList::priorities: return {"priorities", "priority", 64};
            case VocabularyList::milestones: break;
        }
        return {"milestones", "milestone", 512};
    }();
    if (auto ok = validation::validate_vocabulary_list(request.options, label, maximum); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (request.list == VocabularyList::milestones &&
        std::ranges::any_of(request.options, [](const auto& option) { return !option.name.has_value(); })) {
        return shot_fail("milestone options need a name");
    }
    auto options = json::to_value(request.options);
    if (!options) return std::unexpected(options.error().to_string());
    Json operation = Json::object();
    operation["kind"] = "vocabulary.update";
    operation["operation_id"] = std::move(request.operation_id);
    operation["list"] = list;
    operation["options"] = std::move(*options);
    operation["expected_vocabulary_revision"] = request.expected_vocabulary_revision;
    return operation;
}

std::expected<production_contract::ProductionDocumentSnapshot, std::string> parse_snapshot(
    Json answer, std::string_view expected_project_id) {
    const Json* revision = answer.is_object() && answer.contains("revision") ? &answer["revision"] : nullptr;
    const Json* state = answer.is_object() && answer.contains("state") ? &answer["state"] : nullptr;
    const bool positive = revision != nullptr && ((revision->is_number_unsigned() && revision->get<std::uint64_t>() >= 1) ||
                                                  (revision->is_number_integer() && revision->get<std::int64_t>() >= 1));
    if (positive && state != nullptr && state->is_object()) {
        for (const char* collection : {"shots", "tasks", "versions", "notes", "imports"}) {
            if (!state->contains(collection)) return shot_fail("committed Production state must include its collections");
        }
    }
    auto snapshot = json::from_value<production_contract::ProductionDocumentSnapshot>(answer);
    if (!snapshot) return std::unexpected("invalid Production response: " + snapshot.error().to_string());
    if (auto ok = snapshot->validate(expected_project_id); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(*snapshot);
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
