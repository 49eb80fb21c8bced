#include "persistence/ai_studio/canvas_commit.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "persistence/open/new_open_support.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/ai_studio/canvas_changes.hpp"
#include "server/collab.hpp"
#include "server/identity_cache.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project_model/operation_envelope.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_ops {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;

TavikError invalid_id(std::string_view what, std::string_view text) {
    return error_kind::ProjectRepository{"invalid Canvas " + std::string(what) + ": " +
                                         json::detail::uuid_parse_error(text)};
}

}  // namespace

Result<types::project_model::RevisionId> parse_or_new_revision_id(const std::optional<std::string>& text) {
    if (!text) return types::project_model::RevisionId::random();
    auto id = types::project_model::RevisionId::parse(*text);
    if (!id) return std::unexpected(invalid_id("commit_id", *text));
    return *id;
}

Result<utils::Uuid> parse_or_new_operation_id(const std::optional<std::string>& text) {
    if (!text) return utils::Uuid::v4();
    auto id = utils::Uuid::parse(*text);
    if (!id) return std::unexpected(invalid_id("operation_id", *text));
    return *id;
}

std::string canvas_actor_id(const std::optional<std::string>& cached_user_id) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    if (cached_user_id && !std::ranges::all_of(*cached_user_id, blank)) return *cached_user_id;
    return "local-user";
}

Result<nlohmann::json> commit_canvas_snapshot(repo::SqliteProjectRepository& repository,
                                              const types::project_model::ProjectId& project, std::string_view graph,
                                              const nlohmann::json& operation,
                                              const types::project_model::RevisionId& revision,
                                              const utils::Uuid& operation_id,
                                              std::vector<repo::LegacyImportAsset> assets) {
    auto head = repo::load_project_document_by_key(repository, project, DocumentKind::Canvas, "");
    if (!head) return std::unexpected(project::map_repository_error(head.error()));
    if (!*head) return std::unexpected(TavikError(error_kind::ProjectRepository{"Canvas document disappeared before commit"}));
    auto next = json::parse_value(graph);
    if (!next) return std::unexpected(TavikError::serialization(next.error().to_string()));

    nlohmann::json summary = canvas_changes::semantic_canvas_payload((*head)->state, *next, operation);

    std::optional<std::string> user_id;
    if (auto identity = server::identity_cache::load()) user_id = identity->user_id;
    types::project_model::OperationEnvelope envelope;
    envelope.operation_id = operation_id;
    envelope.document_id = (*head)->document_id;
    envelope.base_revision = (*head)->revision;
    envelope.actor = {canvas_actor_id(user_id), types::project_model::ActorKind::User, server::collab::device_id()};
    envelope.payload = summary;
    envelope.client_created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

    repo::CommitDocumentRequest request;
    request.commit_id = revision;
    request.document_id = (*head)->document_id;
    request.expected_revision = (*head)->revision;
    request.operations.push_back(std::move(envelope));
    request.snapshot = std::move(*next);
    request.content_hash = project::workspace_materialization::content_hash(graph);
    request.assets = repo::AssetProjection{repo::AssetProjectionMode::Merge, std::move(assets)};
    if (auto committed = repo::commit_document(repository, request); !committed) {
        return std::unexpected(project::map_repository_error(committed.error()));
    }
    return summary;
}

}  // namespace tavik::commands::project_ops
