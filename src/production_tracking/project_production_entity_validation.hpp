#pragma once
// The page's change requests for tasks, versions and notes, as the tracker's
// commands read them from their "request" argument: camelCase records that
// refuse any key outside their tables, read from objects or from arrays in
// table order, with no defaults. Reading checks form only; identifiers,
// texts, dates and revisions are judged when a request becomes an
// operation. Every request starts with the same four commit keys.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/models/task.hpp"
#include "production_tracking/production_commit_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::production_tracking {

struct TaskInput {
    std::string task_id;
    std::string shot_id;
    std::string name;
    std::string step;
    production_contract::TaskStatus status = production_contract::TaskStatus::not_started;
    std::optional<std::string> assignee_user_id;
    std::optional<std::string> due_date;
};

struct CreateTaskRequest : ProductionCommitKeys {
    TaskInput task;
};

struct UpdateTaskRequest : ProductionCommitKeys {
    std::string task_id;
    // Any JSON value, null included; only an object can become a change.
    nlohmann::json patch;
    std::map<std::string, std::uint64_t> expected_field_revisions;
};

struct VersionInput {
    std::string version_id;
    std::string shot_id;
    std::optional<std::string> task_id;
    std::string published_file_id;
    std::string code;
};

struct CreateVersionRequest : ProductionCommitKeys {
    VersionInput version;
};

struct ChangeVersionRequest : ProductionCommitKeys {
    std::string version_id;
    // Needed by an update, unused by a delete.
    std::optional<std::string> title;
    std::optional<std::uint64_t> expected_metadata_revision;
};

struct ReviewVersionRequest : ProductionCommitKeys {
    std::string version_id;
    // Any text; only the two decided review states become a change.
    std::string review_status;
    std::uint64_t expected_review_status_revision = 0;
};

struct NoteInput {
    std::string note_id;
    std::optional<std::string> version_id;
    std::string shot_id;
    std::optional<std::string> task_id;
    std::string body;
    // Absent and empty differ: an empty list is sent as one.
    std::optional<std::vector<std::string>> attachment_published_file_ids;
    std::optional<std::vector<std::string>> mention_user_ids;
};

struct CreateNoteRequest : ProductionCommitKeys {
    NoteInput note;
};

struct UpdateNoteRequest : ProductionCommitKeys {
    std::string note_id;
    std::string body;
    std::uint64_t expected_body_revision = 0;
    std::optional<std::vector<std::string>> attachment_published_file_ids;
    std::optional<std::vector<std::string>> mention_user_ids;
};

struct ResolveNoteRequest : ProductionCommitKeys {
    std::string note_id;
    std::uint64_t expected_status_revision = 0;
};

struct DeleteNoteRequest : ProductionCommitKeys {
    std::string note_id;
    std::uint64_t expected_body_revision = 0;
    std::uint64_t expected_status_revision = 0;
};

struct SetNoteReactionRequest : ProductionCommitKeys {
    std::string note_id;
    std::string emoji;
    bool active = false;
};

// The values that these requests become, or the one message that stops
// them. Texts are carried as sent; nothing is trimmed.

using EntityChecked = std::expected<void, std::string>;

// The `task` of a "task.create" operation.
std::expected<nlohmann::json, std::string> task_value(TaskInput task);
// A task patch and its expected revisions, keyed by the contract's names.
std::expected<std::pair<nlohmann::json, nlohmann::json>, std::string> normalize_task_patch(
    nlohmann::json patch, std::map<std::string, std::uint64_t> expected_field_revisions);
std::expected<std::string_view, std::string> task_patch_field(std::string_view member);
// The `version` of a "version.create" operation.
std::expected<nlohmann::json, std::string> version_value(VersionInput version);
// "approved" or "changes_requested" as a JSON text.
std::expected<nlohmann::json, std::string> review_value(std::string_view decision);
// The `note` of a "note.create" operation.
std::expected<nlohmann::json, std::string> note_value(NoteInput note);
// Writes the given lists into `target` ("attachment_published_file_ids", at
// most 10; "mention_user_ids", at most 20), each counted before its entries.
EntityChecked add_note_metadata(nlohmann::json& target, const std::optional<std::vector<std::string>>& attachments,
                                const std::optional<std::vector<std::string>>& mentions);
EntityChecked validate_note_body_revision(std::uint64_t expected_body_revision);
EntityChecked validate_note_emoji(std::string_view emoji);

inline constexpr std::size_t kMaxNoteBodyChars = 100000;
inline constexpr std::size_t kMaxNoteAttachments = 10;
inline constexpr std::size_t kMaxNoteMentions = 20;
inline constexpr std::size_t kMaxReactionEmojiChars = 32;

}  // namespace tavik::commands::production_tracking

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::TaskInput>
    : tavik::json::Record<tavik::commands::production_tracking::TaskInput, "TaskInput", tavik::json::strict> {
    using R = tavik::commands::production_tracking::TaskInput;
    static constexpr auto fields = std::tuple{
        field<"taskId">(&R::task_id),
        field<"shotId">(&R::shot_id),
        field<"name">(&R::name),
        field<"step">(&R::step),
        field<"status">(&R::status),
        field<"assigneeUserId">(&R::assignee_user_id),
        field<"dueDate">(&R::due_date),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::CreateTaskRequest>
    : tavik::json::Record<tavik::commands::production_tracking::CreateTaskRequest, "CreateTaskRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::CreateTaskRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(field<"task">(&R::task));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::UpdateTaskRequest>
    : tavik::json::Record<tavik::commands::production_tracking::UpdateTaskRequest, "UpdateTaskRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::UpdateTaskRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"taskId">(&R::task_id),
        field<"patch">(&R::patch),
        field<"expectedFieldRevisions">(&R::expected_field_revisions));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::VersionInput>
    : tavik::json::Record<tavik::commands::production_tracking::VersionInput, "VersionInput", tavik::json::strict> {
    using R = tavik::commands::production_tracking::VersionInput;
    static constexpr auto fields = std::tuple{
        field<"versionId">(&R::version_id),
        field<"shotId">(&R::shot_id),
        field<"taskId">(&R::task_id),
        field<"publishedFileId">(&R::published_file_id),
        field<"code">(&R::code),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::CreateVersionRequest>
    : tavik::json::Record<tavik::commands::production_tracking::CreateVersionRequest, "CreateVersionRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::CreateVersionRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"version">(&R::version));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ChangeVersionRequest>
    : tavik::json::Record<tavik::commands::production_tracking::ChangeVersionRequest, "ChangeVersionRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ChangeVersionRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"versionId">(&R::version_id),
        field<"title">(&R::title),
        field<"expectedMetadataRevision">(&R::expected_metadata_revision));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ReviewVersionRequest>
    : tavik::json::Record<tavik::commands::production_tracking::ReviewVersionRequest, "ReviewVersionRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ReviewVersionRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"versionId">(&R::version_id),
        field<"reviewStatus">(&R::review_status),
        field<"expectedReviewStatusRevision">(&R::expected_review_status_revision));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::NoteInput>
    : tavik::json::Record<tavik::commands::production_tracking::NoteInput, "NoteInput", tavik::json::strict> {
    using R = tavik::commands::production_tracking::NoteInput;
    static constexpr auto fields = std::tuple{
        field<"noteId">(&R::note_id),
        field<"versionId">(&R::version_id),
        field<"shotId">(&R::shot_id),
        field<"taskId">(&R::task_id),
        field<"body">(&R::body),
        field<"attachmentPublishedFileIds">(&R::attachment_published_file_ids),
        field<"mentionUserIds">(&R::mention_user_ids),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::CreateNoteRequest>
    : tavik::json::Record<tavik::commands::production_tracking::CreateNoteRequest, "CreateNoteRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::CreateNoteRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(field<"note">(&R::note));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::UpdateNoteRequest>
    : tavik::json::Record<tavik::commands::production_tracking::UpdateNoteRequest, "UpdateNoteRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::UpdateNoteRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"noteId">(&R::note_id),
        field<"body">(&R::body),
        field<"expectedBodyRevision">(&R::expected_body_revision),
        field<"attachmentPublishedFileIds">(&R::attachment_published_file_ids),
        field<"mentionUserIds">(&R::mention_user_ids));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ResolveNoteRequest>
    : tavik::json::Record<tavik::commands::production_tracking::ResolveNoteRequest, "ResolveNoteRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ResolveNoteRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"noteId">(&R::note_id),
        field<"expectedStatusRevision">(&R::expected_status_revision));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::DeleteNoteRequest>
    : tavik::json::Record<tavik::commands::production_tracking::DeleteNoteRequest, "DeleteNoteRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::DeleteNoteRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"noteId">(&R::note_id),
        field<"expectedBodyRevision">(&R::expected_body_revision),
        field<"expectedStatusRevision">(&R::expected_status_revision));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::SetNoteReactionRequest>
    : tavik::json::Record<tavik::commands::production_tracking::SetNoteReactionRequest, "SetNoteReactionRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::SetNoteReactionRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"noteId">(&R::note_id),
        field<"emoji">(&R::emoji),
        field<"active">(&R::active));
};

// Compiled once, in project_production_entity_validation.cpp.
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::TaskInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::CreateTaskRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::UpdateTaskRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::VersionInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::CreateVersionRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ChangeVersionRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ReviewVersionRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::NoteInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::CreateNoteRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::UpdateNoteRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ResolveNoteRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::DeleteNoteRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::SetNoteReactionRequest);
