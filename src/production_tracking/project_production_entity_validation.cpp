#include "production_tracking/project_production_entity_validation.hpp"

#include <unordered_set>

#include "tavik-production-contract/validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {

namespace {

using Json = nlohmann::json;
namespace entity_rules = production_contract::validation;

std::unexpected<std::string> entity_fail(std::string message) { return std::unexpected(std::move(message)); }

// Tasks only ask for the shape: ten bytes with hyphens in the fifth and
// eighth places.
EntityChecked task_due_shape(std::string_view date) {
    if (date.size() == 10 && date[4] == '-' && date[7] == '-') return {};
    return entity_fail("Task due date must use YYYY-MM-DD");
}

Json entity_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

EntityChecked note_id_list(const std::optional<std::vector<std::string>>& list, std::string_view label,
                           std::size_t limit, Json& target) {
    if (!list) return {};
    const std::string key(label);
    if (list->size() > limit) return entity_fail(key + " exceeds " + std::to_string(limit) + " entries");
    std::unordered_set<std::string_view> seen;
    seen.reserve(list->size());
    for (const std::string& id : *list) {
        if (auto ok = entity_rules::safe_id(id, label); !ok) return ok;
        if (!seen.insert(id).second) return entity_fail(key + " contains duplicate IDs");
    }
    target[key] = *list;
    return {};
}

EntityChecked task_patch_value(const std::string& member, const Json& value) {
    if (member == "name" || member == "step") {
        if (!value.is_string()) return entity_fail("Task " + member + " must be text");
        return entity_rules::required(value.get_ref<const std::string&>(), "Task " + member);
    }
    if (member == "status") {
        if (!json::from_value<production_contract::TaskStatus>(value)) return entity_fail("Task status is invalid");
        return {};
    }
    if (member == "dueDate") {
        if (value.is_null()) return {};
        if (!value.is_string()) return entity_fail("Task due date must be text or null");
        return task_due_shape(value.get_ref<const std::string&>());
    }
    if (member == "description") {
        if (!value.is_string()) return entity_fail("Task description must be text");
        if (value.get_ref<const std::string&>().size() > 10000) return entity_fail("Task description is too long");
        return {};
    }
    // assigneeUserId, the last of the six.
    if (value.is_null()) return {};
    if (!value.is_string()) return entity_fail("Task assignee user ID must be an ID or null");
    return entity_rules::safe_id(value.get_ref<const std::string&>(), "Task assignee user ID");
}

}  // namespace

std::expected<Json, std::string> task_value(TaskInput task) {
    for (const auto& [value, label] : {std::pair{&task.task_id, "Task ID"}, std::pair{&task.shot_id, "Task Shot ID"}}) {
        if (auto ok = entity_rules::safe_id(*value, label); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = entity_rules::required(task.name, "Task name"); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = entity_rules::required(task.step, "Task step"); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = entity_rules::optional_id(task.assignee_user_id, "Task assignee user ID"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (task.due_date) {
        if (auto ok = task_due_shape(*task.due_date); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto status = json::to_value(task.status);
    if (!status) return std::unexpected(status.error().to_string());
    Json value = Json::object();
    value["task_id"] = std::move(task.task_id);
    value["shot_id"] = std::move(task.shot_id);
    value["name"] = std::move(task.name);
    value["step"] = std::move(task.step);
    value["status"] = std::move(*status);
    value["assignee_user_id"] = entity_optional_text(task.assignee_user_id);
    value["due_date"] = entity_optional_text(task.due_date);
    return value;
}

std::expected<std::string_view, std::string> task_patch_field(std::string_view member) {
    static constexpr std::pair<std::string_view, std::string_view> kTaskFields[] = {
        {"name", "name"},
        {"step", "step"},
        {"status", "status"},
        {"dueDate", "due_date"},
        {"description", "description"},
        {"assigneeUserId", "assignee_user_id"},
    };
    for (const auto& [page, contract] : kTaskFields) {
        if (page == member) return contract;
    }
    return std::unexpected("unsupported Task patch field: " + std::string(member));
}

std::expected<std::pair<Json, Json>, std::string> normalize_task_patch(
    Json patch, std::map<std::string, std::uint64_t> expected_field_revisions) {
    if (!patch.is_object()) return entity_fail("Task patch must be an object");
    bool preconditions = !patch.empty() && patch.size() == expected_field_revisions.size();
    for (const auto& [name, value] : patch.items()) preconditions = preconditions && expected_field_revisions.contains(name);
    for (const auto& [name, revision] : expected_field_revisions) preconditions = preconditions && revision > 0;
    if (!preconditions) return entity_fail("every patched Task field needs exactly one positive revision precondition");
    std::pair<Json, Json> normalized{Json::object(), Json::object()};
    for (auto& [name, value] : patch.items()) {
        auto contract = task_patch_field(name);
        if (!contract) return std::unexpected(std::move(contract.error()));
        if (auto ok = task_patch_value(name, value); !ok) return std::unexpected(std::move(ok.error()));
        const std::string key(*contract);
        normalized.first[key] = std::move(value);
        normalized.second[key] = expected_field_revisions.at(name);
    }
    return normalized;
}

std::expected<Json, std::string> version_value(VersionInput version) {
    if (auto ok = entity_rules::safe_id(version.version_id, "Version ID"); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = entity_rules::safe_id(version.shot_id, "Version Shot ID"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = entity_rules::optional_id(version.task_id, "Version Task ID"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = entity_rules::safe_id(version.published_file_id, "Version Published File ID"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = entity_rules::required(version.code, "Version code"); !ok) return std::unexpected(std::move(ok.error()));
    Json value = Json::object();
    value["version_id"] = std::move(version.version_id);
    value["shot_id"] = std::move(version.shot_id);
    value["task_id"] = entity_optional_text(version.task_id);
    value["published_file_id"] = std::move(version.published_file_id);
    value["code"] = std::move(version.code);
    return value;
}

std::expected<Json, std::string> review_value(std::string_view decision) {
    if (decision == "approved" || decision == "changes_requested") return Json(std::string(decision));
    return entity_fail("Version review decision must be approved or changes_requested");
}

std::expected<Json, std::string> note_value(NoteInput note) {
    if (auto ok = entity_rules::safe_id(note.note_id, "Note ID"); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = entity_rules::optional_id(note.version_id, "Note Version ID"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = entity_rules::safe_id(note.shot_id, "Note Shot ID"); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = entity_rules::optional_id(note.task_id, "Note Task ID"); !ok) return std::unexpected(std::move(ok.error()));
    if (entity_rules::char_count(note.body) > kMaxNoteBodyChars) return entity_fail("Note body is too long");
    const bool has_attachment = note.attachment_published_file_ids && !note.attachment_published_file_ids->empty();
    if (!entity_rules::required(note.body, "Note body") && !has_attachment) {
        return entity_fail("Note requires text or an attachment");
    }
    Json value = Json::object();
    value["note_id"] = std::move(note.note_id);
    value["version_id"] = entity_optional_text(note.version_id);
    value["shot_id"] = std::move(note.shot_id);
    value["task_id"] = entity_optional_text(note.task_id);
    value["body"] = std::move(note.body);
    if (auto ok = add_note_metadata(value, note.attachment_published_file_ids, note.mention_user_ids); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return value;
}

EntityChecked add_note_metadata(Json& target, const std::optional<std::vector<std::string>>& attachments,
                                const std::optional<std::vector<std::string>>& mentions) {
    if (auto ok = note_id_list(attachments, "attachment_published_file_ids", kMaxNoteAttachments, target); !ok) return ok;
    return note_id_list(mentions, "mention_user_ids", kMaxNoteMentions, target);
}

EntityChecked validate_note_body_revision(std::uint64_t expected_body_revision) {
    if (expected_body_revision > 0) return {};
    return entity_fail("Note body revision precondition must be positive");
}

EntityChecked validate_note_emoji(std::string_view emoji) {
    if (auto ok = entity_rules::required(emoji, "Note reaction emoji"); !ok) return ok;
    if (entity_rules::char_count(emoji) > kMaxReactionEmojiChars) return entity_fail("Note reaction emoji is too long");
    return {};
}

}  // namespace tavik::commands::production_tracking

TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::TaskInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateTaskRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdateTaskRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::VersionInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateVersionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ChangeVersionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ReviewVersionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::NoteInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdateNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ResolveNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::DeleteNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::SetNoteReactionRequest);
