#include "persistence/workspace/project_workspaces_repository.hpp"

#include <algorithm>
#include <chrono>

#include "commands/collab_provenance.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/collab.hpp"
#include "server/identity_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/project_sync_commits.hpp"
#include "state/project_sessions.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_workspaces_repository {

namespace doc = project_workspaces_document;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;

namespace {

constexpr std::string_view kTeamProjectRefusal =
    "Team Projects use server authority and do not have personal Workspaces";

// The namespace of the workspace ids given to adopted legacy canvases.
constexpr utils::Uuid kAdoptedWorkspaceNamespace{utils::Uuid::Bytes{
    0x4b, 0x23, 0x9c, 0x71, 0x08, 0xde, 0x4f, 0x6a, 0x9c, 0x15, 0x7a, 0xd0, 0x31, 0xe8, 0xb6, 0x42}};

template <class T>
std::unexpected<std::string> repository_failure(const repo::RepositoryResult<T>& result) {
    return std::unexpected(result.error().to_string());
}

Checked<> refuse_team_project(const Repository& repository, const ProjectId& project_id) {
    auto owner = team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(owner.error());
    if (*owner) return std::unexpected(std::string(kTeamProjectRefusal));
    return {};
}

std::unexpected<std::string> workspace_revision_conflict(std::uint64_t expected, std::uint64_t stored) {
    return std::unexpected("Workspace revision conflict: expected " + std::to_string(expected) + ", actual " +
                           std::to_string(stored));
}

// The outbox body of a local commit: the new document and the head it
// replaces, both as the server is to receive them.
Checked<nlohmann::json> workspace_sync_intent_body(const DocumentSnapshot& head, const nlohmann::json& document,
                                                   const utils::Uuid& commit_id, const utils::Uuid& operation_id,
                                                   std::uint64_t expected_revision, const nlohmann::json& payload) {
    auto snapshot = project_workspaces_projection::project_sync_workspace_document(document);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto snapshot_hash = doc::document_hash(*snapshot);
    if (!snapshot_hash) return std::unexpected(snapshot_hash.error());
    auto initial = project_workspaces_projection::project_sync_workspace_document(head.state);
    if (!initial) return std::unexpected(initial.error());
    auto initial_hash = doc::document_hash(*initial);
    if (!initial_hash) return std::unexpected(initial_hash.error());
    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = commit_id.to_string();
    body["content_hash"] = std::move(*snapshot_hash);
    body["expected_revision"] = expected_revision;
    body["operations"] = nlohmann::json::array({nlohmann::json{{"base_revision", expected_revision},
                                                               {"operation_id", operation_id.to_string()},
                                                               {"payload", payload}}});
    body["seed"] = nlohmann::json{{"content_hash", std::move(*initial_hash)},
                                  {"document_id", head.document_id.to_string()},
                                  {"initial_state", std::move(*initial)},
                                  {"schema_version", 4}};
    body["snapshot"] = std::move(*snapshot);
    return body;
}

}  // namespace

nlohmann::json local_workspace_snapshot_json(const LocalWorkspaceSnapshot& snapshot) {
    nlohmann::json out = nlohmann::json::object();
    out["workspace_id"] = snapshot.workspace_id;
    out["project_id"] = snapshot.project_id;
    out["authority"] = "private-local";
    out["owner_user_id"] = snapshot.owner_user_id;
    out["title"] = snapshot.title;
    out["linked_shot_ids"] = snapshot.linked_shot_ids;
    out["scope"] = nlohmann::json{{"kind", "private"}};
    out["participant_user_ids"] = snapshot.participant_user_ids;
    out["revision"] = snapshot.revision;
    out["document"] = snapshot.document;
    return out;
}

Checked<Repository> project_repository(platform::AppHandle& app) {
    return state::LocalProjectCatalog::for_app(app).repository();
}

runtime::Task<Checked<ProjectId>> require_active_project(std::shared_ptr<state::ProjectSession> session,
                                                         std::string expected_project_id) {
    auto parsed = ProjectId::parse(expected_project_id);
    if (!parsed) co_return std::unexpected(std::string("expected Project ID is invalid"));
    if (auto same = co_await require_same_active_project(session, *parsed); !same) {
        co_return std::unexpected(same.error());
    }
    co_return *parsed;
}

runtime::Task<Checked<>> require_same_active_project(std::shared_ptr<state::ProjectSession> session,
                                                     ProjectId project_id) {
    bool same = false;
    {
        auto current = co_await session->state().project.project_id.read();
        same = current->has_value() && **current == project_id;
    }
    if (!same) co_return std::unexpected(std::string("active Project changed while the Workspace request was running"));
    co_return Checked<>{};
}

Checked<std::string> require_identity_id(const std::optional<std::string>& identity_id) {
    const std::string_view trimmed = identity_id ? utils::trim_unicode_space(*identity_id) : std::string_view{};
    if (trimmed.empty()) {
        return std::unexpected(
            std::string("Personal Workspaces need a signed-in identity \xE2\x80\x94 sign in and try again"));
    }
    if (auto safe = doc::safe_id_str(trimmed, "signed-in user ID"); !safe) return std::unexpected(safe.error());
    return std::string(trimmed);
}

IdentitySource cached_identity_source() {
    return []() -> std::optional<std::string> {
        auto user = server::identity_cache::load();
        if (!user) return std::nullopt;
        return std::move(user->user_id);
    };
}

Checked<std::string> current_identity_id(const IdentitySource& identity) {
    return require_identity_id(identity ? identity() : std::nullopt);
}

Checked<> require_same_identity(const IdentitySource& identity, std::string_view identity_id) {
    const auto current = identity ? identity() : std::nullopt;
    if (!current || utils::trim_unicode_space(*current) != identity_id) {
        return std::unexpected(std::string("signed-in identity changed while the Workspace request was running"));
    }
    return {};
}

Checked<std::optional<std::string>> team_owner_id(const Repository& repository, const ProjectId& project_id) {
    auto entries = repository->list_project_entries();
    if (!entries) return repository_failure(entries);
    for (const auto& entry : *entries) {
        if (entry.record.id != project_id) continue;
        const auto* team = entry.ownership.team();
        if (team == nullptr || utils::trim_unicode_space(team->team_id).empty()) return std::optional<std::string>{};
        return std::optional<std::string>(team->team_id);
    }
    return std::unexpected(std::string("active Project is absent from the local catalog"));
}

Checked<std::string> require_team_owned_project(const Repository& repository, const ProjectId& project_id) {
    auto owner = team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::unexpected(std::string("Remote Workspaces require a locally team-owned Project"));
    return std::move(**owner);
}

Checked<> require_personal_workspace_project(const Repository& repository, const ProjectId& project_id) {
    auto owner = team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(owner.error());
    if (*owner) return std::unexpected(std::string(kTeamProjectRefusal));
    return {};
}

Checked<bool> drafts_account_scoped(const Repository& repository, const ProjectId& project_id) {
    if (auto personal = refuse_team_project(repository, project_id); !personal) {
        return std::unexpected(personal.error());
    }
    return false;
}

bool snapshot_owned_by(const nlohmann::json& document, std::string_view identity_id) {
    if (!document.is_object()) return false;
    const auto it = document.find("ownerUserId");
    if (it == document.end()) return false;
    auto owner = doc::safe_id(&*it, "ownerUserId");
    return owner && *owner == identity_id;
}

Checked<nlohmann::json> stamp_local_document_owner(nlohmann::json document,
                                                   const std::optional<std::string>& identity_id) {
    auto identity = require_identity_id(identity_id);
    if (!identity) return std::unexpected(identity.error());
    if (!document.is_object()) return std::unexpected(std::string("Private draft document must be an object"));
    document["ownerUserId"] = std::move(*identity);
    return document;
}

types::project_model::Actor local_actor(std::string identity_id) {
    return {std::move(identity_id), types::project_model::ActorKind::User, server::collab::device_id()};
}

std::string adopted_workspace_id(const types::project_model::DocumentId& legacy_canvas) {
    return utils::Uuid::v5(kAdoptedWorkspaceNamespace, legacy_canvas.to_string()).to_string();
}

Checked<std::optional<std::string>> hidden_legacy_canvas_workspace_id(const Repository& repository,
                                                                      const ProjectId& project_id) {
    auto entries = repository->list_project_entries();
    if (!entries) return repository_failure(entries);
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const auto& candidate) { return candidate.record.id == project_id; });
    if (entry == entries->end()) return std::unexpected(std::string("active Project is absent from the local catalog"));
    const auto* team = entry->ownership.team();
    // A team id of only white space is no owner (as in team_owner_id).
    const bool team_owned = team != nullptr && !utils::trim_unicode_space(team->team_id).empty();
    if (!team_owned && !collab::is_legacy_canvas_share(entry->path, project_id)) return std::optional<std::string>{};
    auto canvas = repo::load_project_document_by_key(*repository, project_id, DocumentKind::Canvas, "");
    if (!canvas) return repository_failure(canvas);
    if (!*canvas) return std::optional<std::string>{};
    return std::optional<std::string>(adopted_workspace_id((*canvas)->document_id));
}

Checked<bool> is_legacy_canvas_workspace_hidden(const Repository& repository, const ProjectId& project_id,
                                                std::string_view workspace_id) {
    auto hidden = hidden_legacy_canvas_workspace_id(repository, project_id);
    if (!hidden) return std::unexpected(hidden.error());
    return *hidden && **hidden == workspace_id;
}

Checked<std::vector<repo::KeyedDocumentSnapshot>> list_visible_personal_workspace_documents(
    const Repository& repository, const ProjectId& project_id) {
    auto hidden = hidden_legacy_canvas_workspace_id(repository, project_id);
    if (!hidden) return std::unexpected(hidden.error());
    auto listed = repo::list_project_documents(*repository, project_id, DocumentKind::CanvasWorkspace);
    if (!listed) return repository_failure(listed);
    if (*hidden) {
        std::erase_if(*listed, [&](const repo::KeyedDocumentSnapshot& d) { return d.logical_key == **hidden; });
    }
    return std::move(*listed);
}

Checked<DocumentSnapshot> load_required_local_workspace(const Repository& repository, const ProjectId& project_id,
                                                        std::string_view workspace_id) {
    const auto not_found = [&] {
        return std::unexpected("Private draft Workspace not found: " + std::string(workspace_id));
    };
    auto hidden = hidden_legacy_canvas_workspace_id(repository, project_id);
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden && **hidden == workspace_id) return not_found();
    auto loaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace,
                                                     workspace_id);
    if (!loaded) return repository_failure(loaded);
    if (!*loaded) return not_found();
    return std::move(**loaded);
}

Checked<LocalWorkspaceSnapshot> local_workspace_from_snapshot(std::string_view project_id_text,
                                                              std::string_view workspace_id,
                                                              const DocumentSnapshot& snapshot) {
    if (snapshot.schema_version != 4) {
        return std::unexpected(std::string("Private draft Workspace must use Pages schema v4"));
    }
    const auto& state = snapshot.state;
    if (auto ok = doc::validate_local_document_with_kind_policy(state, workspace_id, true); !ok) {
        return std::unexpected(ok.error());
    }
    LocalWorkspaceSnapshot out;
    out.workspace_id = std::string(workspace_id);
    out.project_id = std::string(project_id_text);
    out.owner_user_id = state["ownerUserId"].get<std::string>();
    out.title = state["title"].get<std::string>();
    auto linked = doc::string_array(state, "linkedShotIds", true);
    if (!linked) return std::unexpected(linked.error());
    auto participants = doc::string_array(state, "participantUserIds", true);
    if (!participants) return std::unexpected(participants.error());
    out.linked_shot_ids = std::move(*linked);
    out.participant_user_ids = std::move(*participants);
    out.revision = snapshot.revision.value;
    out.document = state;
    return out;
}

Checked<LocalWorkspaceSnapshot> create_local_workspace_in_repository(const Repository& repository,
                                                                     const ProjectId& project_id,
                                                                     std::string_view project_id_text,
                                                                     const nlohmann::json& document) {
    if (auto personal = refuse_team_project(repository, project_id); !personal) {
        return std::unexpected(personal.error());
    }
    const nlohmann::json* key_value = nullptr;
    if (document.is_object()) {
        if (auto it = document.find("workspaceId"); it != document.end()) key_value = &*it;
    }
    auto key = doc::safe_id(key_value, "workspaceId");
    if (!key) return std::unexpected(key.error());
    if (auto ok = doc::validate_workspace_key(*key); !ok) return std::unexpected(ok.error());
    if (auto ok = doc::validate_local_document_with_kind_policy(document, *key, false); !ok) {
        return std::unexpected(ok.error());
    }
    auto hash = doc::document_hash(document);
    if (!hash) return std::unexpected(hash.error());
    auto created = repo::create_keyed_document(*repository, project_id, types::project_model::DocumentId::random(),
                                               DocumentKind::CanvasWorkspace, *key, 4, document, *hash);
    if (!created) return repository_failure(created);
    return local_workspace_from_snapshot(project_id_text, *key, *created);
}

Checked<LocalWorkspaceSnapshot> commit_local_workspace_in_repository(const Repository& repository,
                                                                     const ProjectId& project_id,
                                                                     std::string_view project_id_text,
                                                                     std::string_view workspace_id,
                                                                     std::uint64_t expected_revision,
                                                                     const nlohmann::json& document,
                                                                     std::string_view identity_id) {
    if (auto personal = refuse_team_project(repository, project_id); !personal) {
        return std::unexpected(personal.error());
    }
    if (auto ok = doc::validate_workspace_key(workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = doc::validate_local_document_with_kind_policy(document, workspace_id, false); !ok) {
        return std::unexpected(ok.error());
    }
    auto head = load_required_local_workspace(repository, project_id, workspace_id);
    if (!head) return std::unexpected(head.error());
    // A stored revision with kinds this version does not know can be read
    // but not overwritten: the page would drop what it cannot show.
    if (auto ok = doc::validate_local_document_with_kind_policy(head->state, workspace_id, false); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto personal = require_personal_workspace_project(repository, project_id); !personal) {
        return std::unexpected(personal.error());
    }
    if (expected_revision != head->revision.value) {
        return workspace_revision_conflict(expected_revision, head->revision.value);
    }
    auto hash = doc::document_hash(document);
    if (!hash) return std::unexpected(hash.error());

    const utils::Uuid commit_id = utils::Uuid::v4();
    const json::UtcDateTime now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const utils::Uuid operation_id = utils::Uuid::v4();
    std::string saved_at;
    json::detail::append_rfc3339(saved_at, now);
    nlohmann::json payload = nlohmann::json::object();
    payload["kind"] = "canvas-workspace-snapshot-updated";
    payload["saved_at"] = std::move(saved_at);
    payload["workspaceId"] = std::string(workspace_id);

    types::project_model::OperationEnvelope operation;
    operation.operation_id = operation_id;
    operation.document_id = head->document_id;
    operation.base_revision = types::project_model::RevisionNumber{expected_revision};
    operation.actor = local_actor(std::string(identity_id));
    operation.payload = payload;
    operation.client_created_at = now;

    repo::CommitDocumentRequest request;
    request.commit_id = types::project_model::RevisionId(commit_id);
    request.document_id = head->document_id;
    request.expected_revision = types::project_model::RevisionNumber{expected_revision};
    request.operations.push_back(std::move(operation));
    request.snapshot = document;
    request.content_hash = std::move(*hash);

    repo::SqliteProjectSync sync(repository);
    auto sync_state = sync.project_sync_state(project_id);
    if (!sync_state) return repository_failure(sync_state);
    auto owner = team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(owner.error());
    const auto* synced = sync_state->mode.synced();
    if (!*owner && synced != nullptr && sync_state->server_origin) {
        auto body = workspace_sync_intent_body(*head, document, commit_id, operation_id, expected_revision, payload);
        if (!body) return std::unexpected(body.error());
        repo::SyncIntentRequest intent{commit_id, std::string(identity_id), std::move(*body)};
        auto committed = repo::commit_document_with_sync_intent_impl(*repository, request, std::move(intent),
                                                                     std::nullopt);
        if (!committed) return repository_failure(committed);
    } else {
        auto committed = repo::commit_document(*repository, request);
        if (!committed) return repository_failure(committed);
    }
    auto reloaded = load_required_local_workspace(repository, project_id, workspace_id);
    if (!reloaded) return std::unexpected(reloaded.error());
    return local_workspace_from_snapshot(project_id_text, workspace_id, *reloaded);
}

Checked<> delete_local_workspace_in_repository(const Repository& repository, const ProjectId& project_id,
                                               std::string_view workspace_id, std::uint64_t expected_revision) {
    if (auto personal = refuse_team_project(repository, project_id); !personal) return personal;
    if (auto ok = doc::validate_workspace_key(workspace_id); !ok) return ok;
    auto head = load_required_local_workspace(repository, project_id, workspace_id);
    if (!head) return std::unexpected(head.error());
    if (auto personal = refuse_team_project(repository, project_id); !personal) return personal;
    if (expected_revision != head->revision.value) {
        return workspace_revision_conflict(expected_revision, head->revision.value);
    }
    if (auto personal = require_personal_workspace_project(repository, project_id); !personal) return personal;
    repo::SqliteProjectSync sync(repository);
    auto sync_state = sync.project_sync_state(project_id);
    if (!sync_state) return repository_failure(sync_state);
    const utils::Uuid deletion_id = utils::Uuid::v4();
    const types::project_model::RevisionNumber expected{expected_revision};
    auto deleted = sync_state->mode.synced() != nullptr
                       ? sync.delete_keyed_document_with_sync_deletion(project_id, DocumentKind::CanvasWorkspace,
                                                                       workspace_id, expected, deletion_id)
                       : sync.delete_keyed_document_with_detached_sync_deletion(
                             project_id, DocumentKind::CanvasWorkspace, workspace_id, expected, deletion_id);
    if (!deleted) return repository_failure(deleted);
    return {};
}

}  // namespace tavik::commands::project_workspaces_repository
