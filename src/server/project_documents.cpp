#include "server/project_documents.hpp"
#include "utils/json/value.hpp"

#include <utility>

#include "server/client.hpp"
#include "server/path_segment.hpp"

namespace tavik::server::project_documents {

namespace {

template <class T>
std::expected<T, ServerError> read_record(std::expected<nlohmann::json, ServerError> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto record = json::from_value<T>(*answer);
    if (!record) return std::unexpected(ServerError::from_json(record.error()));
    return std::move(*record);
}

// Named locals across the co_await: GCC 12 destroys some temporaries of an
// awaited full-expression twice.
runtime::Task<std::expected<nlohmann::json, ServerError>> call(const Client& client, const AccountBearer& account,
                                                               std::string_view method, std::string path,
                                                               std::optional<nlohmann::json> body) {
    std::string verb(method);
    auto answer = co_await client.team_api_with_account(account, std::move(verb), std::move(path), std::move(body));
    co_return answer;
}

std::expected<std::string, ServerError> documents_route(std::string_view project_id, std::string_view kind,
                                                        const std::optional<std::string>& key) {
    auto project = collab_project_route(project_id);
    if (!project) return project;
    auto segment = document_segment(kind, key);
    if (!segment) return segment;
    return *project + "/documents/" + *segment;
}

std::expected<std::string, ServerError> workspace_document_route(std::string_view project_id,
                                                                 std::string_view workspace_key,
                                                                 std::string_view action) {
    std::optional<std::string> key{std::string(workspace_key)};
    auto route = documents_route(project_id, kind_name(DocumentKind::CanvasWorkspace), key);
    if (!route) return route;
    return *route + "/" + std::string(action);
}

}  // namespace

nlohmann::json to_tree(const CreateProjectDocumentBody& body) {
    return nlohmann::json{{"document_id", body.document_id},
                          {"schema_version", body.schema_version},
                          {"initial_state", body.initial_state},
                          {"content_hash", body.content_hash}};
}

nlohmann::json to_tree(const RecreateProjectDocumentBody& body) {
    return nlohmann::json{{"document_id", body.document_id},
                          {"replaces_document_id", body.replaces_document_id},
                          {"schema_version", body.schema_version},
                          {"initial_state", body.initial_state},
                          {"content_hash", body.content_hash}};
}

nlohmann::json to_tree(const VerifyProjectDocumentRecreationBody& body) {
    return nlohmann::json{{"document_id", body.document_id}, {"replaces_document_id", body.replaces_document_id}};
}

std::string_view kind_name(DocumentKind kind) {
    switch (kind) {
        case DocumentKind::Canvas: return "canvas";
        case DocumentKind::CanvasWorkspace: return "canvas-workspace";
        case DocumentKind::Timeline: return "timeline";
        case DocumentKind::ProjectSettings: return "project-settings";
    }
    return "canvas";
}

std::expected<std::string, ServerError> document_segment(std::string_view kind,
                                                         const std::optional<std::string>& logical_key) {
    auto encoded_kind = path_segment(kind, "document kind");
    if (!encoded_kind) return encoded_kind;
    if (!logical_key) return encoded_kind;
    auto encoded_key = path_segment(*logical_key, "document key");
    if (!encoded_key) return encoded_key;
    return *encoded_kind + "/" + *encoded_key;
}

std::expected<std::string, ServerError> collab_project_route(std::string_view project_id) {
    auto segment = path_segment(project_id, "project id");
    if (!segment) return segment;
    return "/v0/collab/projects/" + *segment;
}

Answer<ProjectDocumentSnapshot> get_sync_document_with_account(const Client& client, const AccountBearer& account,
                                                               std::string project_id, std::string kind,
                                                               std::optional<std::string> logical_key) {
    auto route = documents_route(project_id, kind, logical_key);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::optional<nlohmann::json> none;
    std::string path = std::move(*route);
    auto answer = co_await call(client, account, "GET", std::move(path), std::move(none));
    co_return read_record<ProjectDocumentSnapshot>(std::move(answer));
}

Answer<ProjectDocumentSnapshot> create_sync_document_with_account(const Client& client, const AccountBearer& account,
                                                                  std::string project_id, std::string kind,
                                                                  std::optional<std::string> logical_key,
                                                                  std::string document_id,
                                                                  std::uint32_t schema_version,
                                                                  nlohmann::json initial_state,
                                                                  std::string content_hash) {
    std::optional<nlohmann::json> body =
        to_tree(CreateProjectDocumentBody{document_id, schema_version, initial_state, content_hash});
    auto route = documents_route(project_id, kind, logical_key);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string path = std::move(*route);
    auto answer = co_await call(client, account, "POST", std::move(path), std::move(body));
    co_return read_record<ProjectDocumentSnapshot>(std::move(answer));
}

Answer<ProjectDocumentCommitResult> commit_sync_document_with_account(const Client& client,
                                                                      const AccountBearer& account,
                                                                      std::string project_id, std::string kind,
                                                                      std::optional<std::string> logical_key,
                                                                      nlohmann::json body) {
    auto route = documents_route(project_id, kind, logical_key);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::optional<nlohmann::json> sent = std::move(body);
    std::string path = *route + "/commits";
    auto answer = co_await call(client, account, "POST", std::move(path), std::move(sent));
    co_return read_record<ProjectDocumentCommitResult>(std::move(answer));
}

Answer<std::optional<ProjectDocumentSnapshot>> get_timeline_document_with_account(const Client& client,
                                                                                  const AccountBearer& account,
                                                                                  std::string project_id) {
    std::string kind(kind_name(DocumentKind::Timeline));
    std::optional<std::string> no_key;
    auto snapshot =
        co_await get_sync_document_with_account(client, account, std::move(project_id), std::move(kind), no_key);
    if (!snapshot) {
        if (snapshot.error().is_status(404)) co_return std::optional<ProjectDocumentSnapshot>();
        co_return std::unexpected(std::move(snapshot.error()));
    }
    co_return std::optional<ProjectDocumentSnapshot>(std::move(*snapshot));
}

Answer<ProjectDocumentSnapshot> get_project_settings_document_with_account(const Client& client,
                                                                           const AccountBearer& account,
                                                                           std::string project_id) {
    std::string kind(kind_name(DocumentKind::ProjectSettings));
    std::optional<std::string> no_key;
    co_return co_await get_sync_document_with_account(client, account, std::move(project_id), std::move(kind),
                                                      no_key);
}

Answer<ProjectDocumentSnapshot> create_project_settings_document_with_account(const Client& client,
                                                                              const AccountBearer& account,
                                                                              std::string project_id,
                                                                              std::string document_id,
                                                                              nlohmann::json initial_state,
                                                                              std::string content_hash) {
    std::string kind(kind_name(DocumentKind::ProjectSettings));
    std::optional<std::string> no_key;
    co_return co_await create_sync_document_with_account(client, account, std::move(project_id), std::move(kind),
                                                         no_key, std::move(document_id), 1, std::move(initial_state),
                                                         std::move(content_hash));
}

Answer<std::vector<KeyedProjectDocumentSnapshot>> list_canvas_workspace_sync_documents_with_account(
    const Client& client, const AccountBearer& account, std::string project_id) {
    auto route = collab_project_route(project_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::optional<nlohmann::json> none;
    std::string path = *route + "/documents?kind=canvas-workspace";
    auto answer = co_await call(client, account, "GET", std::move(path), std::move(none));
    co_return read_record<std::vector<KeyedProjectDocumentSnapshot>>(std::move(answer));
}

Answer<void> delete_canvas_workspace_sync_document_with_account(const Client& client, const AccountBearer& account,
                                                                std::string project_id, std::string workspace_key,
                                                                std::string deletion_id, std::string document_id,
                                                                std::uint64_t expected_revision) {
    std::optional<std::string> key{std::move(workspace_key)};
    auto route = documents_route(project_id, kind_name(DocumentKind::CanvasWorkspace), key);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::optional<nlohmann::json> body = nlohmann::json{
        {"deletion_id", deletion_id}, {"document_id", document_id}, {"expected_revision", expected_revision}};
    std::string path = std::move(*route);
    auto answer = co_await call(client, account, "DELETE", std::move(path), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::expected<void, ServerError>{};
}

Answer<ProjectDocumentSnapshot> recreate_canvas_workspace_sync_document_with_account(
    const Client& client, const AccountBearer& account, std::string project_id, std::string workspace_key,
    std::string document_id, std::string replaces_document_id, std::uint32_t schema_version,
    nlohmann::json initial_state, std::string content_hash) {
    std::optional<nlohmann::json> body = to_tree(RecreateProjectDocumentBody{
        document_id, replaces_document_id, schema_version, initial_state, content_hash});
    auto route = workspace_document_route(project_id, workspace_key, "recreations");
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string path = std::move(*route);
    auto answer = co_await call(client, account, "POST", std::move(path), std::move(body));
    co_return read_record<ProjectDocumentSnapshot>(std::move(answer));
}

Answer<ProjectDocumentSnapshot> verify_canvas_workspace_sync_recreation_with_account(
    const Client& client, const AccountBearer& account, std::string project_id, std::string workspace_key,
    std::string document_id, std::string replaces_document_id) {
    std::optional<nlohmann::json> body =
        to_tree(VerifyProjectDocumentRecreationBody{document_id, replaces_document_id});
    auto route = workspace_document_route(project_id, workspace_key, "recreation-verifications");
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string path = std::move(*route);
    auto answer = co_await call(client, account, "POST", std::move(path), std::move(body));
    co_return read_record<ProjectDocumentSnapshot>(std::move(answer));
}

}  // namespace tavik::server::project_documents

namespace tavik::server {

runtime::Task<std::expected<TeamProjectSyncBinding, ServerError>>
TavikServerClient::verify_team_project_sync_binding_with_account(const AccountBearer& bearer,
                                                                 std::string project_id) const {
    auto route = project_documents::collab_project_route(project_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::optional<nlohmann::json> none;
    std::string path = *route + "/sync-binding";
    auto answer = co_await project_documents::call(*this, bearer, "GET", std::move(path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_team_project_sync_binding(*answer);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::project_documents::ProjectDocumentSnapshot);
TAVIK_JSON_INSTANTIATE(tavik::server::project_documents::KeyedProjectDocumentSnapshot);
TAVIK_JSON_INSTANTIATE(tavik::server::project_documents::ProjectDocumentHead);
TAVIK_JSON_INSTANTIATE(tavik::server::project_documents::ProjectDocumentCommitResult);
TAVIK_JSON_INSTANTIATE(tavik::server::TeamProjectSyncBinding);
