#include "persistence/sync/project_sync_settings_merge.hpp"

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_merge.hpp"
#include "persistence/sync/project_sync_studio_merge.hpp"
#include "server/client.hpp"
#include "server/project_sync_guards.hpp"
#include "server/project_documents.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync_settings_merge {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentKind;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync_settings_merge";

using project_sync::sync_repository_error;

json::UtcDateTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

Result<std::string> settings_hash(const nlohmann::json& value) {
    return project_sync_catalog::settings_content_hash(value);
}

Result<std::optional<nlohmann::json>> agreed_base(const Repository& repository, const ProjectId& project_id,
                                                  const DocumentSnapshot& local) {
    auto at_head = project_sync_studio_merge::state_at_sync_head(repository, project_id, local);
    if (!at_head) return std::unexpected(std::move(at_head.error()));
    if (!*at_head) return std::optional<nlohmann::json>();
    auto hash = settings_hash((*at_head)->state);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash != (*at_head)->head_hash) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move((*at_head)->state));
}

Result<void> adopt_remote(const Repository& repository, const server::AccountBearer& bearer,
                          const ProjectId& /*project_id*/, const DocumentSnapshot& local,
                          const server::project_documents::ProjectDocumentSnapshot& server_copy,
                          std::string_view name) {
    auto hash = settings_hash(server_copy.state);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash != server_copy.content_hash) {
        return std::unexpected(TavikError::io("Server returned an invalid Project settings document"));
    }
    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = local.document_id;
    operation.base_revision = local.revision;
    operation.actor = Actor{"project-sync", ActorKind::System, "remote"};
    operation.payload = nlohmann::json{{"kind", "project-settings.merged-into-remote"},
                                       {"remoteRevision", server_copy.revision}};
    operation.client_created_at = now_utc();

    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = local.document_id;
    request.expected_revision = local.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = server_copy.state;
    request.content_hash = *hash;
    request.project_metadata = repo::CommitProjectMetadata{std::string(name), now_utc()};

    repo::SqliteProjectSync sync(repository);
    auto committed = sync.commit_document_discarding_sync_intents(request, bearer.user_id, bearer.base_url,
                                                                  RevisionNumber{server_copy.revision});
    if (!committed) return std::unexpected(sync_repository_error(committed.error()));
    return {};
}

runtime::Task<Result<bool>> install_settings_into_live(const Repository& repository, state::app::AppState& state,
                                                       const ProjectId& project_id) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    bool active = false;
    {
        auto id = co_await state.project.project_id.read();
        active = id->has_value() && **id == project_id;
    }
    if (!active) co_return false;
    auto stored = repo::load_project_document_by_key(*repository, project_id, DocumentKind::ProjectSettings, "");
    if (!stored) co_return std::unexpected(sync_repository_error(stored.error()));
    if (!*stored) co_return false;
    {
        auto project = co_await state.project.project.write();
        types::ProjectState copy = *project;
        auto changed = project_sync_catalog::apply_portable_project_settings_state(copy, project_id, (*stored)->state);
        if (!changed) co_return std::unexpected(std::move(changed.error()));
        if (!*changed) co_return false;
        copy.project_info.modified_at = now_utc();
        *project = std::move(copy);
    }
    co_await state.project.dirty->mark_project_header();
    co_await state.project.dirty->mark_meta();
    co_return true;
}

runtime::Task<Result<bool>> merge_refused_project_settings(const Repository& repository,
                                                           const server::TavikServerClient& client,
                                                           const server::AccountBearer& bearer,
                                                           const repo::PendingSyncIntent& entry) {
    auto loaded = repo::load_project_document_by_key(*repository, entry.project_id, DocumentKind::ProjectSettings, "");
    if (!loaded) co_return std::unexpected(sync_repository_error(loaded.error()));
    if (!*loaded || (*loaded)->document_id != entry.document_id) co_return false;
    const DocumentSnapshot local = std::move(**loaded);

    std::string project_text = entry.project_id.to_string();  // a named local across the co_await
    auto server_copy = co_await server::project_documents::get_project_settings_document_with_account(
        client, bearer, std::move(project_text));
    if (!server_copy) co_return false;

    auto base = agreed_base(repository, entry.project_id, local);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto edited = project_sync_studio_merge::last_edit(repository, local);
    if (!edited) co_return std::unexpected(std::move(edited.error()));
    const std::optional<std::string> server_time =
        server_copy->saved_at ? server_copy->saved_at : server_copy->committed_at;
    const auto side = project_sync_merge::later_side(*edited, server_time);
    nlohmann::json merged = project_sync_merge::merge(*base, local.state, server_copy->state, side);
    auto hash = settings_hash(merged);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    log::info(kLogTarget, "project sync: merging two saves of the Project settings");
    const auto found_name = merged.is_object() ? merged.find("name") : merged.end();
    const std::string name =
        merged.is_object() && found_name != merged.end() && found_name->is_string() ? found_name->get<std::string>() : "";

    if (*hash == server_copy->content_hash) {
        auto adopted = adopt_remote(repository, bearer, entry.project_id, local, *server_copy, name);
        if (!adopted) co_return std::unexpected(std::move(adopted.error()));
        co_return true;
    }

    const std::string_view kind =
        repo::is_team_settings_intent(entry.payload) ? "team-project-settings.merged" : "project-settings.merged";
    const json::UtcDateTime saved_at = project_sync_merge::merge_save_time(*edited, server_time);
    auto prepared = project_sync_catalog::prepare_project_settings_commit(local, merged, *hash, kind);
    project_sync_catalog::stamp_saved_at(prepared, saved_at);
    prepared.request.project_metadata = repo::CommitProjectMetadata{name, saved_at};
    auto intent_id = project_sync_catalog::prepared_intent_id(prepared.body);
    if (!intent_id) co_return std::unexpected(std::move(intent_id.error()));

    // Recorded against the server's revision: the catalogue writes it into
    // the body, which replaces the refused entry.
    repo::SqliteProjectSync sync(repository);
    auto committed = sync.commit_document_with_sync_intent(
        prepared.request, repo::SyncIntentRequest{*intent_id, bearer.user_id, std::move(prepared.body)},
        RevisionNumber{server_copy->revision});
    if (!committed) co_return std::unexpected(sync_repository_error(committed.error()));
    co_return true;
}

}  // namespace tavik::commands::project::project_sync_settings_merge
