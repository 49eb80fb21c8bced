#include "commands/local_video_scope.hpp"

#include <system_error>
#include <utility>

#include "local_models/job_access.hpp"
#include "persistence/active_root.hpp"
#include "persistence/project_id.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::local_video_context {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;

namespace {

Scoped<CatalogueReads> local_task_catalogue_reads(platform::AppHandle& app) {
    auto repository = project_workspaces_repository::project_repository(app);
    if (!repository) return std::unexpected(repository.error());
    auto shared = *repository;
    CatalogueReads reads;
    reads.registered_location = [shared](const ProjectId& id) -> Scoped<std::optional<fs::path>> {
        auto location = shared->resolve_project_location(id);
        if (!location) return std::unexpected(location.error().to_string());
        return *location;
    };
    reads.sync_binding = [shared](const ProjectId& id) -> Scoped<CatalogueReads::Binding> {
        auto record = repo::SqliteProjectSync(shared).project_sync_state(id);
        if (!record) return std::unexpected(record.error().to_string());
        CatalogueReads::Binding binding;
        if (const auto* synced = record->mode.synced()) binding.account_id = synced->account_id;
        binding.server_origin = record->server_origin;
        return binding;
    };
    reads.team_id = [shared](const ProjectId& id) { return project_workspaces_repository::team_owner_id(shared, id); };
    return reads;
}

// The canonical form of `path`, or the file system's own reason.
Scoped<fs::path> canonical_or_reason(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::unexpected(error.message());
    return resolved;
}

runtime::Task<Scoped<LocalVideoScope>> capture_window_scope(std::shared_ptr<state::ProjectSession> session,
                                                             const ScopeSources& sources, bool require_authority) {
    std::optional<ProjectId> project_id;
    {
        auto id = co_await session->state().project.project_id.read();
        project_id = *id;
    }
    if (!project_id) co_return std::unexpected(std::string("No registered project is open"));
    auto root = co_await project::media_actions::active_project_root(session->state());
    if (!root) co_return std::unexpected(std::string("No project is open"));
    auto canonical_root = canonical_or_reason(*root);
    if (!canonical_root) co_return std::unexpected(canonical_root.error());
    co_return co_await scope_for_project_inner(std::move(*canonical_root), *project_id, sources, require_authority);
}

}  // namespace

ScopeSources app_scope_sources(platform::AppHandle& app, std::shared_ptr<server::TavikServerClient> client) {
    ScopeSources sources;
    sources.account_epoch = [client] { return client->auth_epoch(); };
    sources.open_catalogue = [&app] { return local_task_catalogue_reads(app); };
    sources.meta_project_id = [](const fs::path& root) { return project::read_project_id_blocking(root); };
    sources.session_identity = [client]() -> runtime::Task<std::optional<SessionIdentity>> {
        auto identity = co_await runtime::spawn_blocking([] { return server::identity_cache::load(); });
        if (!identity) co_return std::nullopt;
        const auto config = co_await client->config_snapshot();
        co_return SessionIdentity{identity->user_id, config.normalized_base()};
    };
    sources.verified_team_authority = [](const ProjectId& id, std::string_view account, std::string_view server) {
        return project::project_sync::current_session_verified_team_authority(id, account, server);
    };
    return sources;
}

runtime::Task<Scoped<LocalVideoScope>> scope_for_project_inner(fs::path project_root, ProjectId project_id,
                                                               const ScopeSources& sources, bool require_authority) {
    using Failure = std::unexpected<std::string>;
    const std::uint64_t epoch = sources.account_epoch();
    auto catalogue = sources.open_catalogue();
    if (!catalogue) co_return Failure(catalogue.error());

    auto location = catalogue->registered_location(project_id);
    if (!location) co_return Failure(location.error());
    if (!*location) co_return Failure("Local task project is no longer registered");
    std::error_code error;
    const auto registered = fs::canonical(**location, error);
    if (error) co_return Failure("Local task project location is unavailable");
    // Both sides canonical: a registration through a link to the same folder
    // is the same project, a moved or re-registered one is not.
    auto root_again = canonical_or_reason(project_root);
    if (!root_again) co_return Failure(root_again.error());
    if (registered != project_root || *root_again != project_root) {
        co_return Failure("Local task project location changed");
    }

    auto read_meta = [&sources, project_root] { return sources.meta_project_id(project_root); };
    const auto meta_id = co_await runtime::spawn_blocking(std::move(read_meta));
    const std::string project_text = project_id.to_string();
    if (!meta_id || *meta_id != project_text) co_return Failure("Local task project identity changed");

    auto binding = catalogue->sync_binding(project_id);
    if (!binding) co_return Failure(binding.error());
    LocalVideoScope scope;
    scope.project_root = project_root;
    scope.owner.project_id = project_text;
    scope.owner.account_id = binding->account_id;
    if (binding->account_id) scope.owner.server_origin = binding->server_origin;

    auto team = catalogue->team_id(project_id);
    if (!team) co_return Failure(team.error());
    scope.team_id = *team;

    std::optional<LocalJobOwner> session_owner;
    if (auto identity = co_await sources.session_identity()) {
        session_owner = LocalJobOwner{project_text, identity->user_id, identity->base_url};
    }
    if (binding->account_id) {
        if (!binding->server_origin) co_return Failure("Project server authority is unavailable");
        if (!session_owner) co_return Failure("Project account is signed out");
        if (session_owner->account_id != binding->account_id ||
            session_owner->server_origin != binding->server_origin) {
            co_return Failure("Local task project belongs to a different account or server");
        }
        if (require_authority && scope.team_id &&
            !sources.verified_team_authority(project_id, *binding->account_id, *binding->server_origin)) {
            co_return Failure("Team project authority must be restored before accessing local tasks");
        }
    }
    if (sources.account_epoch() != epoch) co_return Failure("Project account changed during local task access");

    auto owners = local_models::job_access::accessible_owners(scope.owner, scope.team_id, session_owner);
    if (!owners) co_return Failure(owners.error());
    scope.accessible_owners = std::move(*owners);
    scope.account_epoch = epoch;
    co_return scope;
}

runtime::Task<Scoped<LocalVideoScope>> scope_for_project(fs::path project_root, ProjectId project_id,
                                                         const ScopeSources& sources) {
    co_return co_await scope_for_project_inner(std::move(project_root), project_id, sources, true);
}

runtime::Task<Scoped<LocalVideoScope>> capture_scope(std::shared_ptr<state::ProjectSession> session,
                                                     const ScopeSources& sources) {
    co_return co_await capture_window_scope(std::move(session), sources, true);
}

runtime::Task<Scoped<LocalVideoScope>> capture_provisional_scope(std::shared_ptr<state::ProjectSession> session,
                                                                 const ScopeSources& sources) {
    co_return co_await capture_window_scope(std::move(session), sources, false);
}

runtime::Task<Scoped<LocalVideoScope>> capture_provisional_result_scope(fs::path project_root, LocalJobOwner owner,
                                                                        const ScopeSources& sources) {
    auto project_id = ProjectId::parse(owner.project_id);
    if (!project_id) co_return std::unexpected(std::string("Local result project identity is invalid"));
    auto scope = co_await scope_for_project_inner(std::move(project_root), *project_id, sources, false);
    if (!scope) co_return scope;
    for (const auto& readable : scope->accessible_owners) {
        if (readable == owner) co_return scope;
    }
    co_return std::unexpected(std::string("Local result belongs to a different account or server"));
}

}  // namespace tavik::commands::local_video_context
