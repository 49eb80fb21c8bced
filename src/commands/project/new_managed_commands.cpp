#include "commands/project/new_managed_commands.hpp"

#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy.hpp"
#include "persistence/creation_gate.hpp"
#include "persistence/open/new_managed.hpp"
#include "commands/project/new_open.hpp"
#include "commands/project/new_open_create.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/project_id.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_team_lifecycle.hpp"
#include "commands/project_ops/close.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "utils/log_span.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::new_managed";
constexpr std::string_view kUntitledName = "Untitled Project";

using Repository = std::shared_ptr<repo::SqliteProjectRepository>;

// The checks both local commands make before they claim a folder.
runtime::Task<Result<Repository>> window_and_catalog(platform::AppHandle& app, state::app::AppState& state) {
    {
        auto open = co_await state.project.project_open.read();
        if (*open) co_return std::unexpected(TavikError::edit_rejected("A project is already open"));
    }
    const auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(catalog_unavailable(repository.error()));
    co_return std::move(*repository);
}

bool is_valid_utf8(std::string_view bytes) { return utils::lossy_utf8(bytes) == bytes; }

std::string folder_name_or(const fs::path& root, std::string_view fallback) {
    const std::string name = root.filename().native();
    return !name.empty() && is_valid_utf8(name) ? name : std::string(fallback);
}

runtime::Task<Result<fs::path>> claim_managed(const Repository& repository, std::string name) {
    auto claim = [&repository, &name]() -> Result<fs::path> {
        auto videos = managed_videos_dir::resolve();
        if (!videos) return std::unexpected(std::move(videos.error()));
        return claim_managed_project_root(*videos, name, registered_in_catalog(*repository));
    };
    co_return co_await runtime::spawn_blocking(std::move(claim));
}

std::string settings_text(const types::ProjectSettings& settings) {
    std::ostringstream out;
    out << settings;
    return out.str();
}

runtime::Task<Result<types::ProjectState>> create_local_project_command(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session) {
    co_return co_await create_local_project(*app, session->shared_state());
}

runtime::Task<Result<types::ProjectState>> create_managed_local_project_command(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string name,
    types::ProjectSettings settings, std::optional<std::string> parent_path) {
    co_return co_await create_managed_local_project(*app, session->shared_state(), std::move(name),
                                                    std::move(settings), std::move(parent_path));
}

runtime::Task<std::expected<types::ProjectState, std::string>> init_team_directory_project_command(
    ReopenTeamProject reopen, platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::string root, std::string name, std::string team_id,
    std::string project_id, std::optional<types::ProjectSettings> settings) {
    const TeamLocalSide local = make_team_local_side(*app, session->shared_state(), client, std::move(reopen));
    TeamProjectRequest request{fs::path(root), std::move(name), std::move(team_id), std::move(project_id),
                               std::move(settings)};
    co_return co_await init_team_directory_project(*client, local, std::move(request));
}

runtime::Task<std::expected<types::ProjectState, std::string>> create_managed_team_project_command(
    ReopenTeamProject reopen, platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::string name, std::string team_id,
    std::string project_id, types::ProjectSettings settings, std::optional<std::string> parent_path) {
    const TeamLocalSide local = make_team_local_side(*app, session->shared_state(), client, std::move(reopen));
    auto repository = state::LocalProjectCatalog::for_app(*app).repository();
    std::expected<repo::SqliteProjectRepository*, std::string> catalog =
        repository ? std::expected<repo::SqliteProjectRepository*, std::string>(repository->get())
                   : std::unexpected(repository.error().empty() ? std::string("local project catalog unavailable")
                                                                : repository.error());
    ManagedTeamProjectRequest request{std::move(name), std::move(team_id), std::move(project_id), std::move(settings),
                                      parent_path ? std::optional<fs::path>(*parent_path) : std::nullopt};
    const TeamRootClaims claims = team_root_claims();
    co_return co_await create_managed_team_project(*client, local, catalog, claims, std::move(request));
}

}  // namespace

runtime::Task<Result<types::ProjectState>> create_local_project(platform::AppHandle& app,
                                                                std::shared_ptr<state::app::AppState> state) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "create_local_project", {});
    auto gate = co_await create_local_project_gate().lock();
    auto repository = co_await window_and_catalog(app, *state);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto root = co_await claim_managed(*repository, std::string(kUntitledName));
    if (!root) co_return std::unexpected(std::move(root.error()));
    std::string root_text = utils::lossy_utf8(root->native());
    std::string project_name = folder_name_or(*root, kUntitledName);
    auto made = co_await init_directory_project(app, state, std::move(root_text), std::move(project_name), std::nullopt);
    remove_empty_claim_after_failure(*root, !made);
    co_return made;
}

runtime::Task<Result<types::ProjectState>> create_managed_local_project(platform::AppHandle& app,
                                                                        std::shared_ptr<state::app::AppState> state,
                                                                        std::string name,
                                                                        types::ProjectSettings settings,
                                                                        std::optional<std::string> parent_path) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "create_managed_local_project",
                         {{"name", name},
                          {"settings", settings_text(settings)},
                          {"parent_path", parent_path ? "Some(" + *parent_path + ")" : std::string("None")}});
    auto gate = co_await create_local_project_gate().lock();
    if (auto named = validate_new_project_name(name); !named) co_return std::unexpected(std::move(named.error()));
    auto repository = co_await window_and_catalog(app, *state);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    Result<fs::path> root;
    if (parent_path) {
        const fs::path parent(*parent_path);
        const Repository& held = *repository;
        auto claim = [&held, &parent, &name] {
            return claim_project_root_in_parent(parent, name, registered_in_catalog(*held));
        };
        root = co_await runtime::spawn_blocking(std::move(claim));
    } else {
        root = co_await claim_managed(*repository, name);
    }
    if (!root) co_return std::unexpected(std::move(root.error()));
    std::string root_text = utils::lossy_utf8(root->native());
    auto made = co_await init_directory_project(app, state, std::move(root_text), std::move(name), std::move(settings));
    remove_empty_claim_after_failure(*root, !made);
    co_return made;
}

TeamLocalSide make_team_local_side(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                   std::shared_ptr<const server::TavikServerClient> client, ReopenTeamProject reopen) {
    platform::AppHandle* handle = &app;  // the application outlives every command
    TeamLocalSide local;
    local.validate_name = [](std::string_view name) { return validate_new_project_name(name); };
    local.project_open = [state]() -> runtime::Task<bool> {
        auto open = co_await state->project.project_open.read();
        co_return *open;
    };
    local.read_project_id = [](fs::path root) { return read_project_id(std::move(root)); };
    local.create_local = [handle, state](const TeamProjectRequest& request, std::string canonical_id,
                                         ServerLink link) -> runtime::Task<Result<void>> {
        std::string root_text = utils::lossy_utf8(request.root.native());
        auto owner = repo::CatalogProjectOwnership::team(request.team_id);
        auto made = co_await init_directory_project_with_id(*handle, state, std::move(root_text), request.name,
                                                            request.settings, std::move(canonical_id), std::move(link),
                                                            std::move(owner));
        if (!made) co_return std::unexpected(std::move(made.error()));
        co_return Result<void>();
    };
    local.reopen_local = [handle, state, reopen = std::move(reopen)](fs::path root,
                                                                      std::string team_id) -> runtime::Task<Result<void>> {
        co_return co_await reopen(*handle, state, std::move(root), std::move(team_id));
    };
    local.entry_path = [state]() -> runtime::Task<std::optional<std::string>> {
        auto project = co_await state->project.project.read();
        co_return project->project_info.file_path;
    };
    local.project_state = [state](std::string project_id)
        -> runtime::Task<std::expected<nlohmann::json, std::string>> {
        const auto id = types::project_model::ProjectId::parse(project_id);
        if (!id) co_return std::unexpected("invalid team project_id: " + id.error());
        auto project = co_await state->project.project.read();
        co_return project_sync_catalog::portable_project_settings_state(*project, *id);
    };
    local.configure_sync = [handle, state, client](std::string project_id, std::string /*team_id*/,
                                                   const server::AccountBearer& bearer)
        -> runtime::Task<std::expected<void, std::string>> {
        std::optional<server::AccountBearer> given = bearer;
        auto configured =
            co_await configure_team_project_sync_with_account(*handle, *state, *client, std::move(given),
                                                              std::move(project_id));
        if (!configured) co_return std::unexpected(configured.error().to_string());
        co_return std::expected<void, std::string>();
    };
    local.close_project = [state]() -> runtime::Task<Result<void>> {
        auto lifecycle = co_await state->project.lifecycle->lock();
        auto closed = co_await project_ops::close_project_inner(*state);
        if (!closed) co_return std::unexpected(std::move(closed.error()));
        co_return Result<void>();
    };
    local.current_project = [state]() -> runtime::Task<types::ProjectState> {
        auto project = co_await state->project.project.read();
        co_return *project;
    };
    return local;
}

TeamRootClaims team_root_claims() {
    TeamRootClaims claims;
    claims.claim_in_parent = [](const fs::path& parent, std::string_view name, const TakenTest& taken) {
        return claim_project_root_in_parent(parent, name, taken);
    };
    claims.claim_managed = [](std::string_view name, const TakenTest& taken) -> Result<fs::path> {
        auto videos = managed_videos_dir::resolve();
        if (!videos) return std::unexpected(std::move(videos.error()));
        return claim_managed_project_root(*videos, name, taken);
    };
    claims.remove_empty_claim = [](const fs::path& folder) { remove_empty_claim_after_failure(folder, true); };
    return claims;
}

Result<void> register_managed_creation_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "create_local_project", &create_local_project_command,
                                       ipc::arg::app("appHandle"), ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "create_managed_local_project", &create_managed_local_project_command,
                             ipc::arg::app("appHandle"), ipc::arg::session("state"),
                             ipc::arg::json<std::string>("name"), ipc::arg::json<types::ProjectSettings>("settings"),
                             ipc::arg::optional<std::string>("parentPath"));
}

Result<void> register_team_creation_commands(ipc::CommandDispatcher& dispatcher, ReopenTeamProject reopen) {
    // The bodies are free coroutines taking `reopen` by value: a coroutine
    // must not live off the captures of a lambda it does not own.
    auto init_team = [reopen](platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                              std::shared_ptr<server::TavikServerClient> client, std::string root, std::string name,
                              std::string team_id, std::string project_id,
                              std::optional<types::ProjectSettings> settings) {
        return init_team_directory_project_command(reopen, app, std::move(session), std::move(client),
                                                   std::move(root), std::move(name), std::move(team_id),
                                                   std::move(project_id), std::move(settings));
    };
    if (auto bound = ipc::bind_command(dispatcher, "init_team_directory_project", init_team,
                                       ipc::arg::app("appHandle"), ipc::arg::session("state"),
                                       ipc::arg::state<server::TavikServerClient>("client"),
                                       ipc::arg::json<std::string>("root"), ipc::arg::json<std::string>("name"),
                                       ipc::arg::json<std::string>("teamId"), ipc::arg::json<std::string>("projectId"),
                                       ipc::arg::optional<types::ProjectSettings>("settings"));
        !bound) {
        return bound;
    }
    auto managed_team = [reopen](platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                 std::shared_ptr<server::TavikServerClient> client, std::string name,
                                 std::string team_id, std::string project_id, types::ProjectSettings settings,
                                 std::optional<std::string> parent_path) {
        return create_managed_team_project_command(reopen, app, std::move(session), std::move(client),
                                                   std::move(name), std::move(team_id), std::move(project_id),
                                                   std::move(settings), std::move(parent_path));
    };
    return ipc::bind_command(dispatcher, "create_managed_team_project", managed_team, ipc::arg::app("appHandle"),
                             ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::json<std::string>("name"), ipc::arg::json<std::string>("teamId"),
                             ipc::arg::json<std::string>("projectId"),
                             ipc::arg::json<types::ProjectSettings>("settings"),
                             ipc::arg::optional<std::string>("parentPath"));
}

runtime::Task<Result<void>> reopen_through_open_road(platform::AppHandle& app,
                                                     std::shared_ptr<state::app::AppState> state, fs::path root,
                                                     std::string team_id) {
    std::string path = utils::lossy_utf8(root.native());
    std::optional<repo::CatalogProjectOwnership> owner = repo::CatalogProjectOwnership::team(std::move(team_id));
    auto opened = co_await open_project_path_inner(app, std::move(state), std::move(path), std::move(owner),
                                                   std::nullopt);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return Result<void>{};
}

Result<void> register_team_creation_commands(ipc::CommandDispatcher& dispatcher) {
    return register_team_creation_commands(dispatcher, ReopenTeamProject(&reopen_through_open_road));
}

}  // namespace tavik::commands::project
