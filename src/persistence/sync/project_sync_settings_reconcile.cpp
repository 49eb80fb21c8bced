#include "persistence/sync/project_sync_settings_reconcile.hpp"

#include <chrono>
#include <limits>

#include "persistence/sync/project_sync_catalog.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_settings_reconcile {

namespace {

namespace repo = state::local_project_repository;
using server::project_documents::ProjectDocumentSnapshot;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

using project_sync::sync_repository_error;
TavikError sync_conflict(std::string_view why) { return sync_repository_error("Project Sync conflict: " + std::string(why)); }

json::UtcDateTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Result<DocumentSnapshot> local_settings(repo::SqliteProjectRepository& repository, const ProjectId& project_id) {
    auto loaded = repo::load_project_document_by_key(repository, project_id, DocumentKind::ProjectSettings, "");
    if (!loaded) return std::unexpected(sync_repository_error(loaded.error()));
    if (!*loaded) return std::unexpected(sync_repository_error("Project Sync has no local Project settings document"));
    return std::move(**loaded);
}

// The settings document's waiting intents, oldest local revision first.
Result<std::vector<repo::PendingSyncIntent>> queued_for(repo::SqliteProjectSync& sync, const ProjectId& project_id,
                                                        const DocumentSnapshot& local) {
    auto listed = sync.list_project_sync_intents(project_id, std::numeric_limits<std::uint32_t>::max());
    if (!listed) return std::unexpected(sync_repository_error(listed.error()));
    std::erase_if(*listed, [&](const auto& intent) { return intent.document_id != local.document_id; });
    return std::move(*listed);
}

Result<void> record_head(repo::SqliteProjectSync& sync, const ProjectId& project_id, const DocumentSnapshot& local,
                         std::uint64_t remote_revision, RevisionNumber local_revision, std::string_view hash,
                         const server::AccountBearer& bearer) {
    auto done = sync.set_project_sync_remote_head(project_id, local.document_id, RevisionNumber{remote_revision},
                                                  local_revision, hash, bearer.base_url);
    if (!done) return std::unexpected(sync_repository_error(done.error()));
    return {};
}

}  // namespace

// The server's state and hash are stored as they are only when the one is
// the other's hash: a wrong stored hash would make every later comparison
// wrong.
Result<void> require_consistent(const ProjectDocumentSnapshot& remote) {
    auto hash = project_sync_catalog::settings_content_hash(remote.state);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash != remote.content_hash) return std::unexpected(TavikError::io("Server returned an invalid Project settings document"));
    return {};
}

namespace {

// The server's settings over a local document that has not moved since the
// last agreement, into the catalogue and the open project together.
runtime::Task<Result<void>> fast_forward(const Repository& repository, const server::AccountBearer& bearer,
                                         state::app::AppState& state, const ProjectId& project_id,
                                         const DocumentSnapshot& compared, const ProjectDocumentSnapshot& remote) {
    auto again = repo::load_project_document_by_key(*repository, project_id, DocumentKind::ProjectSettings, "");
    if (!again) co_return std::unexpected(sync_repository_error(again.error()));
    if (!*again) co_return std::unexpected(sync_repository_error("Project settings disappeared during sync"));
    if ((*again)->document_id != compared.document_id || (*again)->revision != compared.revision ||
        (*again)->content_hash != compared.content_hash) {
        co_return std::unexpected(sync_conflict("Project settings changed while the remote copy was loading"));
    }
    if (auto consistent = require_consistent(remote); !consistent) co_return std::unexpected(std::move(consistent.error()));

    auto project = co_await state.project.project.write();
    types::ProjectState copy = *project;
    if (auto applied = project_sync_catalog::apply_portable_project_settings_state(copy, project_id, remote.state);
        !applied) {
        co_return std::unexpected(std::move(applied.error()));
    }
    const json::UtcDateTime now = now_utc();
    copy.project_info.modified_at = now;

    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = compared.document_id;
    operation.base_revision = compared.revision;
    operation.actor = Actor{"project-sync", ActorKind::System, "remote"};
    operation.payload = nlohmann::json{{"kind", "project-settings.fast-forwarded"}, {"remoteRevision", remote.revision}};
    operation.client_created_at = now;
    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = compared.document_id;
    request.expected_revision = compared.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = remote.state;
    request.content_hash = remote.content_hash;
    request.project_metadata = repo::CommitProjectMetadata{copy.project_info.name, now};

    repo::SqliteProjectSync sync(repository);
    auto committed = sync.commit_document_discarding_sync_intents(request, bearer.user_id, bearer.base_url,
                                                                  RevisionNumber{remote.revision});
    if (!committed) co_return std::unexpected(sync_repository_error(committed.error()));
    *project = std::move(copy);
    co_return Result<void>{};
}

}  // namespace

runtime::Task<Result<bool>> reconcile_remote_project_settings(const Repository& repository,
                                                              const server::TavikServerClient& client,
                                                              const server::AccountBearer& bearer,
                                                              state::app::AppState& state, const ProjectId& project_id) {
    std::string project_text = project_id.to_string();  // a named local across the co_await
    auto remote = co_await server::project_documents::get_project_settings_document_with_account(
        client, bearer, std::move(project_text));
    if (!remote) {
        if (remote.error().is_status(404)) co_return false;
        co_return std::unexpected(project_sync::team_sync_server_failure("read synced Project settings", remote.error()));
    }

    auto lifecycle = co_await state.project.lifecycle->lock();
    if (auto current = co_await project_sync::require_current_account_bearer(client, bearer); !current) {
        co_return std::unexpected(TavikError::io("Could not apply Project Sync: " + current.error().to_string()));
    }
    if (auto active = co_await project_sync::require_active_sync_project(state, project_id); !active) {
        co_return std::unexpected(std::move(active.error()));
    }
    auto local = local_settings(*repository, project_id);
    if (!local) co_return std::unexpected(std::move(local.error()));
    repo::SqliteProjectSync sync(repository);
    auto queued = queued_for(sync, project_id, *local);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    if (!queued->empty()) co_return false;  // the outbox replay sends it first
    auto head = sync.project_sync_head(project_id, local->document_id);
    if (!head) co_return std::unexpected(sync_repository_error(head.error()));

    if (remote->content_hash == local->content_hash) {
        auto recorded = record_head(sync, project_id, *local, remote->revision, local->revision, local->content_hash,
                                    bearer);
        if (!recorded) co_return std::unexpected(std::move(recorded.error()));
        co_return false;
    }
    const auto& h = *head;
    if (h && h->remote_revision_number.value == remote->revision && h->content_hash == remote->content_hash &&
        local->revision >= h->local_revision_number) {
        co_return false;  // nothing new on the server
    }
    const bool unmoved = h ? h->local_revision_number == local->revision && h->content_hash == local->content_hash &&
                                 h->remote_revision_number.value < remote->revision
                           : local->revision.value == 0;
    if (unmoved) {
        auto forwarded = co_await fast_forward(repository, bearer, state, project_id, *local, *remote);
        if (!forwarded) co_return std::unexpected(std::move(forwarded.error()));
        co_return true;
    }
    auto recorded = sync.record_project_settings_conflict(project_id, *local, bearer.user_id, bearer.base_url,
                                                          RevisionNumber{remote->revision});
    if (!recorded) co_return std::unexpected(sync_repository_error(recorded.error()));
    co_return false;
}

runtime::Task<Result<void>> seed_unheaded_project_settings(const Repository& repository,
                                                           const server::TavikServerClient& client,
                                                           const server::AccountBearer& bearer,
                                                           const ProjectId& project_id) {
    auto local = local_settings(*repository, project_id);
    if (!local) co_return std::unexpected(std::move(local.error()));
    repo::SqliteProjectSync sync(repository);
    auto head = sync.project_sync_head(project_id, local->document_id);
    if (!head) co_return std::unexpected(sync_repository_error(head.error()));
    if (*head) co_return Result<void>{};
    auto queued = queued_for(sync, project_id, *local);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    const repo::PendingSyncIntent* intent = queued->empty() ? nullptr : &queued->front();
    if (intent && (intent->account_id != bearer.user_id || intent->server_origin != bearer.base_url ||
                   intent->last_error == std::optional<std::string>("conflict"))) {
        co_return Result<void>{};
    }

    std::string project_text = project_id.to_string();
    auto remote = co_await server::project_documents::get_project_settings_document_with_account(client, bearer,
                                                                                                 project_text);
    if (remote) {
        if (intent) co_return Result<void>{};  // the queued commit goes through the outbox
        if (remote->content_hash != local->content_hash) {
            co_return std::unexpected(sync_conflict("the server Project settings differ from this local Project"));
        }
        co_return record_head(sync, project_id, *local, remote->revision, local->revision, local->content_hash, bearer);
    }
    if (!remote.error().is_status(404)) {
        co_return std::unexpected(project_sync::team_sync_server_failure("seed Project settings sync", remote.error()));
    }

    // The server has none: create it from the base the queued commit was
    // made against, or from the local document itself.
    std::uint32_t schema_version = local->schema_version;
    nlohmann::json initial_state = local->state;
    std::string hash = local->content_hash;
    RevisionNumber head_local = local->revision;
    if (intent) {
        const auto seed = intent->payload.is_object() ? intent->payload.find("seed") : intent->payload.end();
        if (!intent->payload.is_object() || seed == intent->payload.end()) {
            co_return std::unexpected(sync_conflict("queued Project settings have no original server seed"));
        }
        const nlohmann::json& s = *seed;
        const bool valid = s.is_object() && s.contains("document_id") && s["document_id"].is_string() &&
                           s["document_id"].get<std::string>() == local->document_id.to_string() &&
                           s.contains("initial_state") && s.contains("content_hash") && s["content_hash"].is_string() &&
                           s.contains("schema_version") && s["schema_version"].is_number_unsigned() &&
                           s["schema_version"].get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
        if (!valid) co_return std::unexpected(sync_conflict("queued Project settings have an invalid server seed"));
        schema_version = static_cast<std::uint32_t>(s["schema_version"].get<std::uint64_t>());
        initial_state = s["initial_state"];
        hash = s["content_hash"].get<std::string>();
        head_local = RevisionNumber{intent->local_revision_number.value == 0 ? 0 : intent->local_revision_number.value - 1};
    }
    std::string kind = "project-settings";
    std::optional<std::string> no_key;
    std::string document_id = local->document_id.to_string();
    auto created = co_await server::project_documents::create_sync_document_with_account(
        client, bearer, std::move(project_text), std::move(kind), std::move(no_key), std::move(document_id),
        schema_version, std::move(initial_state), hash);
    if (!created) co_return std::unexpected(project_sync::team_sync_server_failure("seed Project settings sync", created.error()));
    if (created->content_hash != hash) {
        co_return std::unexpected(sync_conflict("the server Project settings differ from this local Project"));
    }
    co_return record_head(sync, project_id, *local, created->revision, head_local, hash, bearer);
}

runtime::Task<Result<bool>> project_settings_pass(const Repository& repository, const server::TavikServerClient& client,
                                                  const server::AccountBearer& bearer, state::app::AppState& state,
                                                  const ProjectId& project_id) {
    auto replaced = co_await reconcile_remote_project_settings(repository, client, bearer, state, project_id);
    if (!replaced) co_return std::unexpected(std::move(replaced.error()));
    auto seeded = co_await seed_unheaded_project_settings(repository, client, bearer, project_id);
    if (!seeded) co_return std::unexpected(std::move(seeded.error()));
    co_return *replaced;
}

}  // namespace tavik::commands::project::project_sync_settings_reconcile
