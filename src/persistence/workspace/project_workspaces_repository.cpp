#include "persistence/workspace/project_workspaces_repository.hpp"

#include "persistence/workspace/project_workspaces_document.hpp"
#include "server/collab.hpp"
#include "server/identity_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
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

}  // namespace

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

types::project_model::Actor local_actor(std::string identity_id) {
    return {std::move(identity_id), types::project_model::ActorKind::User, server::collab::device_id()};
}

std::string adopted_workspace_id(const types::project_model::DocumentId& legacy_canvas) {
    return utils::Uuid::v5(kAdoptedWorkspaceNamespace, legacy_canvas.to_string()).to_string();
}

Checked<std::optional<std::string>> hidden_legacy_canvas_workspace_id(const Repository& repository,
                                                                      const ProjectId& project_id) {
    // Only a team owner hides the adopted canvas here: the legacy share
    // marker of team-shared canvases is not consulted.
    auto owner = team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::optional<std::string>{};
    auto canvas = repo::load_project_document_by_key(*repository, project_id, DocumentKind::Canvas, "");
    if (!canvas) return repository_failure(canvas);
    if (!*canvas) return std::optional<std::string>{};
    return std::optional<std::string>(adopted_workspace_id((*canvas)->document_id));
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
    if (auto personal = require_personal_workspace_project(repository, project_id); !personal) {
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

}  // namespace tavik::commands::project_workspaces_repository
