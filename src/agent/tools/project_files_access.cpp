#include "agent/tools/project_files_access.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "agent/tools/workspace_path.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::agent_tools::project_files_access {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

// What the catalogue says of the open project, read in one blocking step.
struct CatalogView {
    fs::path bound_root;
    repo::CatalogProjectOwnership ownership;
    std::optional<std::string> sync_account;
    std::optional<std::string> sync_origin;
};

// Refusal text or the catalogue's view, from one repository connection.
using CatalogRead = std::variant<CatalogView, std::string>;

CatalogRead read_catalog(const std::shared_ptr<state::LocalProjectCatalog::Repository>& repository,
                         const ProjectId& id) {
    auto entries = repository->list_project_entries();
    if (!entries) return entries.error().to_string();
    const repo::ProjectCatalogEntry* found = nullptr;
    for (const auto& entry : *entries) {
        if (entry.record.id == id) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) return std::string("project is absent from the catalog");
    repo::SqliteProjectSync sync(repository);
    auto sync_state = sync.project_sync_state(id);
    if (!sync_state) return sync_state.error().to_string();
    CatalogView view{found->path, found->ownership, std::nullopt, sync_state->server_origin};
    if (const auto* synced = sync_state->mode.synced()) view.sync_account = synced->account_id;
    return view;
}

Result<fs::path> canonical_of(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    return canonical;
}

runtime::Task<std::optional<ProjectId>> open_project_id(state::app::AppState& state) {
    auto held = co_await state.project.project_id.read();
    std::optional<ProjectId> id = *held;
    co_return id;
}

}  // namespace

bool allowed(std::string_view access, bool write) {
    if (access == "manage" || access == "edit") return true;
    if (access == "review" || access == "view") return !write;
    return false;
}

TavikError rejected(std::string text) { return TavikError(error_kind::AgentToolRejected{std::move(text)}); }

runtime::Task<Result<Authorized>> authorize(platform::AppHandle& app, state::app::AppState& state, bool write) {
    auto client = app.managed().get<server::TavikServerClient>();
    if (!client) co_return std::unexpected(rejected("authenticated client unavailable"));
    auto capturing = client->capture_account_bearer();
    auto bearer = co_await std::move(capturing);
    if (!bearer) co_return std::unexpected(rejected(bearer.error().to_string()));

    const std::optional<ProjectId> id = co_await open_project_id(state);
    if (!id) co_return std::unexpected(rejected("open a registered project before accessing files"));

    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository) co_return std::unexpected(rejected("project catalog unavailable"));
    auto reading = [shared = *repository, project = *id]() { return read_catalog(shared, project); };
    auto listing = runtime::spawn_blocking(std::move(reading));
    CatalogRead read = co_await std::move(listing);
    if (const auto* refusal = std::get_if<std::string>(&read)) co_return std::unexpected(rejected(*refusal));
    const CatalogView& view = std::get<CatalogView>(read);

    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto open_root = canonical_of(*root);
    if (!open_root) co_return std::unexpected(std::move(open_root.error()));
    auto bound_root = canonical_of(view.bound_root);
    if (!bound_root) co_return std::unexpected(std::move(bound_root.error()));
    if (*open_root != *bound_root) {
        co_return std::unexpected(rejected("active project root does not match its catalog binding"));
    }

    if (view.sync_account) {
        if (*view.sync_account != bearer->user_id || !view.sync_origin || *view.sync_origin != bearer->base_url) {
            co_return std::unexpected(rejected("project belongs to another account/server"));
        }
    }

    if (view.ownership == repo::CatalogProjectOwnership::unknown()) {
        co_return std::unexpected(rejected("project ownership is unknown"));
    }
    if (const auto* team = view.ownership.team()) {
        const std::string id_text = id->to_string();
        auto asking = client->verify_team_project_sync_binding_with_account(*bearer, id_text);
        auto binding = co_await std::move(asking);
        if (!binding) co_return std::unexpected(rejected(binding.error().to_string()));
        if (binding->project_id != id_text || binding->owner_team_id != team->team_id ||
            !allowed(binding->access, write)) {
            co_return std::unexpected(rejected("project access does not permit this operation"));
        }
    }

    auto checking = client->account_bearer_is_current(*bearer);
    const bool current = co_await std::move(checking);
    if (!current) co_return std::unexpected(rejected("account changed during project authorization"));
    co_return Authorized{bearer->user_id, bearer->base_url, bearer->epoch};
}

}  // namespace tavik::commands::agent_tools::project_files_access

namespace tavik::commands::agent_tools::project_files {

runtime::Task<Result<Context>> context(platform::AppHandle& app, state::app::AppState& state, bool write) {
    auto authorizing = project_files_access::authorize(app, state, write);
    auto outcome = co_await std::move(authorizing);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(*root, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec));
    Context context;
    context.root = canonical.string();
    {
        auto held = co_await state.project.project_id.read();
        if (held->has_value()) context.project_id = (*held)->to_string();
    }
    context.auth_generation = outcome->generation;
    context.account_id = outcome->account_id;
    context.server_origin = outcome->server_origin;
    co_return context;
}

}  // namespace tavik::commands::agent_tools::project_files
