#include "commands/project/server_commands.hpp"

#include "persistence/server/server_identity.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/server/server_support.hpp"
#include "ipc/bind.hpp"
#include "server/identity_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

}  // namespace

runtime::Task<Result<std::string>> ai_ensure_server_project_id(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<server::TavikServerClient> client) {
    log::info(kServerLogTarget, "ai_ensure_server_project_id");
    co_return co_await ensure_server_project_id_inner(*app, session->state(), *client, nullptr);
}

runtime::Task<std::optional<std::string>> get_server_project_id(std::shared_ptr<state::ProjectSession> session,
                                                                std::shared_ptr<server::TavikServerClient> client) {
    state::app::AppState& state = session->state();
    auto guard = co_await state.project.lifecycle->lock();
    {
        auto open = co_await state.project.project_open.read();
        if (!*open) co_return std::nullopt;
    }
    std::optional<types::project_model::ProjectId> durable;
    {
        auto id = co_await state.project.project_id.read();
        durable = *id;
    }
    if (!durable) co_return std::nullopt;
    std::optional<fs::path> entry;
    {
        auto project = co_await state.project.project.read();
        if (project->project_info.file_path) entry = fs::path(*project->project_info.file_path);
    }
    const server::ServerConfig config = co_await client->config_snapshot();
    const std::string origin = config.normalized_base();
    const auto identity = server::identity_cache::load();
    if (!identity) co_return std::nullopt;
    {
        auto slot = co_await state.session.server_link.read();
        const auto& link = *slot;
        if (link && link->project_id == *durable && same_entry(link->entry_path, entry) &&
            link->server_origin == origin && link->account_id && *link->account_id == identity->user_id) {
            co_return link->server_project_id;
        }
    }
    if (!entry) co_return std::nullopt;
    fs::path entry_copy = *entry;
    auto stored = co_await load_existing_server_link(std::move(entry_copy));
    if (!stored || stored->server_origin != origin || stored->account_id != identity->user_id) co_return std::nullopt;
    std::string id = stored->project_id;
    std::string server_origin = origin;
    std::optional<std::string> account = identity->user_id;
    std::optional<fs::path> cached_entry = entry;
    co_await cache_link(state, std::move(id), std::move(server_origin), std::move(account), std::move(cached_entry),
                        *durable);
    co_return stored->project_id;
}

runtime::Task<std::vector<std::string>> agent_chat_project_ids_for(const server::TavikServerClient& client,
                                                                   types::project_model::ProjectId project_id,
                                                                   fs::path project_root) {
    const server::ServerConfig config = co_await client.config_snapshot();
    const std::string origin = config.normalized_base();
    const auto identity = server::identity_cache::load();
    fs::path entry = project_root / ".tavik" / "project.tavik";
    auto stored = co_await load_existing_server_link(std::move(entry));
    std::vector<std::string> ids;
    if (stored && identity && stored->server_origin == origin && stored->account_id == identity->user_id) {
        ids.push_back(stored->project_id);
    }
    if (identity) ids.push_back(derived_server_project_id(project_id, identity->user_id));
    ids.push_back(project_id.to_string());
    co_return ids;
}

runtime::Task<Result<std::vector<std::string>>> agent_chat_project_ids(
    std::string project_id, std::string project_root, std::shared_ptr<server::TavikServerClient> client) {
    auto parsed = types::project_model::ProjectId::parse(project_id);
    if (!parsed) co_return std::unexpected(TavikError::io("invalid project id: " + parsed.error()));
    fs::path root = project_root;
    co_return co_await agent_chat_project_ids_for(*client, *parsed, std::move(root));
}

Result<void> register_server_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_server_project_id", &get_server_project_id,
                                       ipc::arg::session("state"),
                                       ipc::arg::state<server::TavikServerClient>("serverClient"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "ai_ensure_server_project_id", &ai_ensure_server_project_id,
                                       ipc::arg::app("appHandle"), ipc::arg::session("state"),
                                       ipc::arg::state<server::TavikServerClient>("serverClient"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "agent_chat_project_ids", &agent_chat_project_ids,
                             ipc::arg::json<std::string>("projectId"), ipc::arg::json<std::string>("projectRoot"),
                             ipc::arg::state<server::TavikServerClient>("serverClient"));
}

}  // namespace tavik::commands::project
