#pragma once
// The product server's versioned sync documents of a synced project, below
// /v0/collab/projects/{project}/documents, and the team project's sync
// binding. Every operation sends exactly one request with a captured
// account bearer (team_api_with_account): no refresh, no retry; the caller
// decides about conflicts and renewed bearers. Ids, kinds and keys are each
// one percent-encoded path segment.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "server/team_sync_binding.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::project_documents {

// One document at its head revision.
struct ProjectDocumentSnapshot {
    std::string document_id;
    std::string project_id;
    std::uint64_t revision = 0;
    std::uint32_t schema_version = 0;
    nlohmann::json state;  // null is a state; the key must be present
    std::string content_hash;
    std::optional<std::string> committed_at;
    std::optional<std::string> saved_at;

    friend bool operator==(const ProjectDocumentSnapshot&, const ProjectDocumentSnapshot&) = default;
};

// A list element: the document with its kind and key (no save time).
struct KeyedProjectDocumentSnapshot {
    std::string document_id;
    std::string project_id;
    std::string kind;
    std::string logical_key;
    std::uint64_t revision = 0;
    std::uint32_t schema_version = 0;
    nlohmann::json state;
    std::string content_hash;
    std::optional<std::string> committed_at;

    friend bool operator==(const KeyedProjectDocumentSnapshot&, const KeyedProjectDocumentSnapshot&) = default;
};

struct ProjectDocumentHead {
    std::uint64_t revision = 0;
    std::string content_hash;
    std::optional<std::string> committed_at;
    std::optional<std::string> saved_at;
};

struct ProjectDocumentCommitResult {
    std::uint64_t revision = 0;
    bool applied = false;
};

// Write-only bodies: they borrow the caller's texts and state for one
// request. Their trees keep every member and sort the keys.
struct CreateProjectDocumentBody {
    std::string_view document_id;
    std::uint32_t schema_version = 0;
    const nlohmann::json& initial_state;
    std::string_view content_hash;
};
struct RecreateProjectDocumentBody {
    std::string_view document_id;
    std::string_view replaces_document_id;
    std::uint32_t schema_version = 0;
    const nlohmann::json& initial_state;
    std::string_view content_hash;
};
struct VerifyProjectDocumentRecreationBody {
    std::string_view document_id;
    std::string_view replaces_document_id;
};

nlohmann::json to_tree(const CreateProjectDocumentBody& body);
nlohmann::json to_tree(const RecreateProjectDocumentBody& body);
nlohmann::json to_tree(const VerifyProjectDocumentRecreationBody& body);

// The kinds the desktop uses, with their wire names.
enum class DocumentKind { Canvas, CanvasWorkspace, Timeline, ProjectSettings };
std::string_view kind_name(DocumentKind kind);

// "{kind}" or "{kind}/{key}", each one encoded segment.
std::expected<std::string, ServerError> document_segment(std::string_view kind,
                                                         const std::optional<std::string>& logical_key);
// "/v0/collab/projects/{project}" with the id encoded.
std::expected<std::string, ServerError> collab_project_route(std::string_view project_id);

using Client = TavikServerClient;
template <class T>
using Answer = runtime::Task<std::expected<T, ServerError>>;

Answer<ProjectDocumentSnapshot> get_sync_document_with_account(const Client& client, const AccountBearer& account,
                                                               std::string project_id, std::string kind,
                                                               std::optional<std::string> logical_key);
Answer<ProjectDocumentSnapshot> create_sync_document_with_account(const Client& client, const AccountBearer& account,
                                                                  std::string project_id, std::string kind,
                                                                  std::optional<std::string> logical_key,
                                                                  std::string document_id,
                                                                  std::uint32_t schema_version,
                                                                  nlohmann::json initial_state,
                                                                  std::string content_hash);
Answer<ProjectDocumentCommitResult> commit_sync_document_with_account(const Client& client,
                                                                      const AccountBearer& account,
                                                                      std::string project_id, std::string kind,
                                                                      std::optional<std::string> logical_key,
                                                                      nlohmann::json body);
// None when the server holds no timeline document (404).
Answer<std::optional<ProjectDocumentSnapshot>> get_timeline_document_with_account(const Client& client,
                                                                                  const AccountBearer& account,
                                                                                  std::string project_id);
Answer<ProjectDocumentSnapshot> get_project_settings_document_with_account(const Client& client,
                                                                           const AccountBearer& account,
                                                                           std::string project_id);
// Kind "project-settings", no key, schema version 1.
Answer<ProjectDocumentSnapshot> create_project_settings_document_with_account(const Client& client,
                                                                              const AccountBearer& account,
                                                                              std::string project_id,
                                                                              std::string document_id,
                                                                              nlohmann::json initial_state,
                                                                              std::string content_hash);
// GET …/documents?kind=canvas-workspace, in the server's order.
Answer<std::vector<KeyedProjectDocumentSnapshot>> list_canvas_workspace_sync_documents_with_account(
    const Client& client, const AccountBearer& account, std::string project_id);
// DELETE …/documents/canvas-workspace/{key} with {"deletion_id",
// "document_id", "expected_revision"}; the answer's body is not read.
Answer<void> delete_canvas_workspace_sync_document_with_account(const Client& client, const AccountBearer& account,
                                                                std::string project_id, std::string workspace_key,
                                                                std::string deletion_id, std::string document_id,
                                                                std::uint64_t expected_revision);
Answer<ProjectDocumentSnapshot> recreate_canvas_workspace_sync_document_with_account(
    const Client& client, const AccountBearer& account, std::string project_id, std::string workspace_key,
    std::string document_id, std::string replaces_document_id, std::uint32_t schema_version,
    nlohmann::json initial_state, std::string content_hash);
Answer<ProjectDocumentSnapshot> verify_canvas_workspace_sync_recreation_with_account(
    const Client& client, const AccountBearer& account, std::string project_id, std::string workspace_key,
    std::string document_id, std::string replaces_document_id);

}  // namespace tavik::server::project_documents

namespace tavik::json {

template <>
struct Codec<server::project_documents::ProjectDocumentSnapshot>
    : Record<server::project_documents::ProjectDocumentSnapshot, "ProjectDocumentSnapshot"> {
    using S = server::project_documents::ProjectDocumentSnapshot;
    static constexpr auto fields = std::tuple{
        field<"document_id">(&S::document_id),   field<"project_id">(&S::project_id),
        field<"revision">(&S::revision),         field<"schema_version">(&S::schema_version),
        field<"state">(&S::state),               field<"content_hash">(&S::content_hash),
        field<"committed_at">(&S::committed_at), field<"saved_at">(&S::saved_at),
    };
};

template <>
struct Codec<server::project_documents::KeyedProjectDocumentSnapshot>
    : Record<server::project_documents::KeyedProjectDocumentSnapshot, "KeyedProjectDocumentSnapshot"> {
    using S = server::project_documents::KeyedProjectDocumentSnapshot;
    static constexpr auto fields = std::tuple{
        field<"document_id">(&S::document_id),   field<"project_id">(&S::project_id),
        field<"kind">(&S::kind),                 field<"logical_key">(&S::logical_key),
        field<"revision">(&S::revision),         field<"schema_version">(&S::schema_version),
        field<"state">(&S::state),               field<"content_hash">(&S::content_hash),
        field<"committed_at">(&S::committed_at),
    };
};

template <>
struct Codec<server::project_documents::ProjectDocumentHead>
    : Record<server::project_documents::ProjectDocumentHead, "ProjectDocumentHead"> {
    using S = server::project_documents::ProjectDocumentHead;
    static constexpr auto fields = std::tuple{
        field<"revision">(&S::revision),
        field<"content_hash">(&S::content_hash),
        field<"committed_at">(&S::committed_at),
        field<"saved_at">(&S::saved_at),
    };
};

template <>
struct Codec<server::project_documents::ProjectDocumentCommitResult>
    : Record<server::project_documents::ProjectDocumentCommitResult, "ProjectDocumentCommitResult"> {
    using S = server::project_documents::ProjectDocumentCommitResult;
    static constexpr auto fields = std::tuple{field<"revision">(&S::revision), field<"applied">(&S::applied)};
};

template <>
struct Codec<server::TeamProjectSyncBinding> : Record<server::TeamProjectSyncBinding, "TeamProjectSyncBinding"> {
    using S = server::TeamProjectSyncBinding;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&S::project_id),
        field<"owner_team_id">(&S::owner_team_id),
        field<"access">(&S::access),
    };
};

}  // namespace tavik::json

// Compiled once, in project_documents.cpp.
TAVIK_JSON_EXTERN(tavik::server::project_documents::ProjectDocumentSnapshot);
TAVIK_JSON_EXTERN(tavik::server::project_documents::KeyedProjectDocumentSnapshot);
TAVIK_JSON_EXTERN(tavik::server::project_documents::ProjectDocumentHead);
TAVIK_JSON_EXTERN(tavik::server::project_documents::ProjectDocumentCommitResult);
TAVIK_JSON_EXTERN(tavik::server::TeamProjectSyncBinding);
