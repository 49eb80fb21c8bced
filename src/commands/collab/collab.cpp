#include "commands/collab/collab.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/collab_docs.hpp"
#include "server/collab_session.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::collab {

namespace {

namespace live = tavik::server::collab;

// Without an id: the project of the calling window.
runtime::Task<std::expected<void, std::string>> collab_join(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            std::shared_ptr<server::TavikServerClient> client,
                                                            std::optional<std::string> project_id) {
    if (!project_id) {
        auto id = co_await session->state().project.project_id.read();
        const auto& open = *id;
        if (!open) co_return std::unexpected(std::string("no project is open"));
        project_id = open->to_string();
    }
    live::join(app, *client, std::move(*project_id));
    co_return std::expected<void, std::string>{};
}

void collab_leave() { live::leave(); }

std::expected<nlohmann::json, std::string> collab_status() { return live::status(); }

void collab_notify_workspace_commit(const std::string& project_id, const std::string& workspace_id,
                                    std::uint64_t revision) {
    live::broadcast_workspace_committed(project_id, workspace_id, revision);
}

void collab_send_presence(nlohmann::json payload) { live::send_presence(std::move(payload)); }

std::expected<void, std::string> collab_send_document(const std::string& project_id, const nlohmann::json& payload) {
    return live::documents::send(project_id, payload);
}

std::optional<std::string> collab_document_kept(const std::string& project_id, const std::string& doc_key) {
    return live::documents::kept(project_id, doc_key);
}

std::expected<void, std::string> collab_document_keep(const std::string& project_id, const std::string& doc_key,
                                                      const std::string& state) {
    return live::documents::keep(project_id, doc_key, state);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    std::vector<Result<void>> bound;
    bound.push_back(ipc::bind_command(dispatcher, "collab_join", &collab_join, ipc::arg::app("appHandle"),
                                      ipc::arg::session("state"),
                                      ipc::arg::state<server::TavikServerClient>("serverClient"),
                                      ipc::arg::optional<std::string>("projectId")));
    bound.push_back(ipc::bind_command(dispatcher, "collab_leave", &collab_leave));
    bound.push_back(ipc::bind_command(dispatcher, "collab_status", &collab_status));
    bound.push_back(ipc::bind_command(dispatcher, "collab_notify_workspace_commit", &collab_notify_workspace_commit,
                                      json<std::string>("projectId"), json<std::string>("workspaceId"),
                                      json<std::uint64_t>("revision")));
    bound.push_back(
        ipc::bind_command(dispatcher, "collab_send_presence", &collab_send_presence, json<nlohmann::json>("payload")));
    bound.push_back(ipc::bind_command(dispatcher, "collab_send_document", &collab_send_document,
                                      json<std::string>("projectId"), json<nlohmann::json>("payload")));
    bound.push_back(ipc::bind_command(dispatcher, "collab_document_kept", &collab_document_kept,
                                      json<std::string>("projectId"), json<std::string>("docKey")));
    bound.push_back(ipc::bind_command(dispatcher, "collab_document_keep", &collab_document_keep,
                                      json<std::string>("projectId"), json<std::string>("docKey"),
                                      json<std::string>("state")));
    for (auto& result : bound) {
        if (!result) return result;
    }
    return {};
}

}  // namespace tavik::commands::collab
