#include "persistence/save/save_current.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "persistence/canvas_materialization.hpp"
#include "persistence/open/new_open_support.hpp"
#include "server/project_sync.hpp"
#include "commands/project/save.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

TavikError refuse(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

runtime::Task<std::optional<ProjectId>> current_project_id(state::app::AppState& state) {
    auto id = co_await state.project.project_id.read();
    co_return *id;
}

// The durable link must name this project, as a team project of this team,
// on the server the account was captured for, and be past its bootstrap.
bool link_matches(const ServerLink& link, const std::string& project_id, const std::string& team_id,
                  const std::string& server_origin) {
    return link.project_id == project_id && link.ownership_kind == "team" && link.team_id == team_id &&
           link.server_origin == server_origin && link.bootstrap_state != "pending";
}

}  // namespace

runtime::Task<Result<void>> require_save_authority(platform::AppHandle& app, state::app::AppState& state,
                                                   const state::LocalProjectCatalog& catalog) {
    const auto project_id = co_await current_project_id(state);
    if (!project_id) co_return std::unexpected(refuse("save requires an active Project identity"));
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(refuse("save cannot verify Project ownership: catalog unavailable"));

    auto list = [shared = *repository] { return shared->list_project_entries(); };
    auto entries = co_await runtime::spawn_blocking(std::move(list));
    if (!entries) co_return std::unexpected(map_repository_error(entries.error()));
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const auto& e) { return e.record.id == *project_id; });
    if (entry == entries->end()) co_return std::unexpected(refuse("save requires a registered Project"));

    const auto& ownership = entry->ownership;
    if (ownership == state::local_project_repository::CatalogProjectOwnership::personal()) co_return Result<void>{};
    const auto* team = ownership.team();
    if (team == nullptr || blank(team->team_id)) {
        co_return std::unexpected(refuse("save cannot verify Project ownership"));
    }
    // Compared as stored: a team id the catalogue keeps with spaces must
    // match the link's exactly.
    const std::string team_id = team->team_id;
    const std::string id_text = project_id->to_string();

    std::optional<fs::path> root;
    {
        auto project = co_await state.project.project.read();
        root = workspace_root_for_project(*project);
    }
    if (!root) co_return std::unexpected(refuse("Team Project has no saved workspace"));
    auto link = co_await load_workspace_server_link(*root);
    if (!link) co_return std::unexpected(refuse("Team Project has no durable server binding"));

    auto client = app.managed().get<server::TavikServerClient>();
    if (!client) co_return std::unexpected(refuse("save requires a current Team account"));
    auto bearer = co_await client->capture_account_bearer();
    if (!bearer) co_return std::unexpected(refuse("save requires a current Team account"));
    if (!link_matches(*link, id_text, team_id, bearer->base_url)) {
        co_return std::unexpected(refuse("Team Project server binding does not match the current Project"));
    }

    auto binding = co_await client->verify_team_project_sync_binding_with_account(*bearer, id_text);
    if (!binding) {
        co_return std::unexpected(refuse("could not verify Team Project edit access; refresh access before saving"));
    }
    const bool current = co_await client->account_bearer_is_current(*bearer);
    const bool may_write = binding->access == "manage" || binding->access == "edit";
    if (!current || binding->project_id != id_text || binding->owner_team_id != team_id || !may_write) {
        co_return std::unexpected(refuse("current account cannot save this Team Project"));
    }
    co_return Result<void>{};
}

runtime::Task<Result<bool>> save_current(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                         bool remote_applied) {
    // Read before the lock: a save started for one project that gets the
    // lock after the window opened another is refused, not redirected.
    const auto expected = co_await current_project_id(*state);
    Result<bool> remaining = false;
    {
        auto guard = co_await state->project.lifecycle->lock();
        const auto now_current = co_await current_project_id(*state);
        if (now_current != expected) {
            co_return std::unexpected(
                refuse("active Project changed while waiting to save; reread the Project before retrying"));
        }
        std::optional<std::string> recorded;
        {
            auto project = co_await state->project.project.read();
            recorded = project->project_info.file_path;
        }
        if (!recorded) {
            co_return std::unexpected(refuse("project has no saved location; choose its initial location in the app first"));
        }
        auto catalog = state::LocalProjectCatalog::for_app(app);
        if (!remote_applied) {
            if (auto allowed = co_await require_save_authority(app, *state, catalog); !allowed) {
                co_return std::unexpected(std::move(allowed.error()));
            }
        }
        auto healed = co_await canvas_materialization::heal_pending_canvas_for_active_project(app, *state);
        if (!healed) co_return std::unexpected(std::move(healed.error()));
        // The own recorded path: the resolution takes its own-path branch.
        auto saved = co_await save_project_inner_with_canvas_under_lifecycle(&app, std::move(catalog),
                                                                             fs::path(*recorded), std::nullopt, *state);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        auto project = co_await state->project.project.read();
        remaining = project->is_dirty;
    }
    // After the lock: the status and the flush must not hold up the next
    // lifecycle operation of this window.
    co_await project_sync::emit_current_project_sync_state(app, *state);
    project_sync::spawn_project_sync_flush(app, *state);
    co_return remaining;
}

}  // namespace tavik::commands::project
