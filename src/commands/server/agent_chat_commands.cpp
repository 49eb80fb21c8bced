#include "commands/server/agent_chat_commands.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_chat_media.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "server/agent_cards.hpp"
#include "server/agent_chat_media_cache.hpp"
#include "server/agent_history.hpp"
#include "server/agent_memory.hpp"
#include "server/agent_sessions.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands {

namespace {

namespace hosted = tavik::server::agent;
using AgentChatClient = std::shared_ptr<tavik::server::TavikServerClient>;
template <class T>
using AgentChatAnswered = runtime::Task<std::expected<T, std::string>>;
using AgentChatJson = AgentChatAnswered<nlohmann::json>;

AgentChatAnswered<hosted::AgentSession> agent_create_session(AgentChatClient client, std::string project_id,
                                                             std::optional<std::string> title) {
    auto answer = co_await hosted::create_session(*client, std::move(project_id), std::move(title));
    co_return shown(std::move(answer));
}

AgentChatAnswered<std::vector<hosted::AgentSession>> agent_list_sessions(AgentChatClient client,
                                                                          std::string project_id) {
    auto answer = co_await hosted::list_sessions(*client, std::move(project_id));
    co_return shown(std::move(answer));
}

using AgentChatTurns = AgentChatAnswered<hosted::AgentHistoryTurns>;

AgentChatTurns session_turns(AgentChatClient client, std::string session_id) {
    auto answer = co_await tavik::server::get_session_history(*client, std::move(session_id));
    co_return shown(std::move(answer));
}

// Two names of one read.
AgentChatTurns agent_get_session_history(AgentChatClient client, std::string session_id) {
    return session_turns(std::move(client), std::move(session_id));
}

AgentChatTurns agent_get_session_turns(AgentChatClient client, std::string session_id) {
    return session_turns(std::move(client), std::move(session_id));
}

AgentChatAnswered<void> agent_delete_session(AgentChatClient client, std::string session_id) {
    auto answer = co_await hosted::delete_session(*client, std::move(session_id));
    co_return shown(std::move(answer));
}

AgentChatJson agent_list_memory(AgentChatClient client, std::string store, std::optional<std::string> project_id,
                             std::optional<std::string> query) {
    auto answer = co_await hosted::list_memory(*client, std::move(store), std::move(project_id), std::move(query));
    co_return shown(std::move(answer));
}

AgentChatJson agent_write_memory(AgentChatClient client, std::string store, std::optional<std::string> project_id,
                              std::string key, std::string content, std::uint32_t expected_revision,
                              std::optional<bool> remove) {
    hosted::MemoryWrite write{std::move(store), std::move(project_id), std::move(key),
                              std::move(content), expected_revision, remove};
    auto answer = co_await hosted::write_memory(*client, std::move(write));
    co_return shown(std::move(answer));
}

AgentChatJson agent_get_chat_cards(AgentChatClient client, std::string session_id) {
    auto answer = co_await hosted::get_chat_cards(*client, std::move(session_id));
    co_return shown(std::move(answer));
}

AgentChatJson agent_put_chat_cards(AgentChatClient client, std::string session_id, nlohmann::json graph,
                                std::optional<std::string> base_updated_at) {
    auto answer =
        co_await hosted::put_chat_cards(*client, std::move(session_id), std::move(graph), std::move(base_updated_at));
    co_return shown(std::move(answer));
}

AgentChatJson agent_upload_chat_media(AgentChatClient client, std::string session_id, std::string tool_call_id,
                                   std::string prompt, std::string path, std::optional<std::string> metadata) {
    // Not confined to the project's folders: the user attaches files of any
    // kind from anywhere on the disk, and a tool's result may lie anywhere.
    tavik::server::ChatMediaUpload upload{std::move(session_id), std::move(tool_call_id), std::move(prompt),
                                          std::filesystem::path(std::move(path)), std::move(metadata)};
    auto answer = co_await tavik::server::upload_chat_media(*client, std::move(upload));
    co_return shown(std::move(answer));
}

AgentChatJson agent_list_chat_media(AgentChatClient client, std::string session_id) {
    auto answer = co_await hosted::chat_media::list_chat_media(*client, std::move(session_id));
    co_return shown(std::move(answer));
}

AgentChatJson agent_patch_chat_media(AgentChatClient client, std::string session_id, std::string media_id,
                                  nlohmann::json metadata) {
    auto answer = co_await hosted::chat_media::patch_chat_media(*client, std::move(session_id), std::move(media_id),
                                                               std::move(metadata));
    co_return shown(std::move(answer));
}

AgentChatAnswered<std::string> agent_chat_media_path(AgentChatClient client, std::string session_id, std::string media_id,
                                            std::optional<std::string> name) {
    auto cache = utils::cache_dir();
    if (!cache) co_return std::unexpected(cache.error().to_string());
    std::filesystem::path root = *cache / agent_chat_media::SYNCED_CHAT_MEDIA_DIR;
    auto answer = co_await hosted::chat_media::cache_chat_media(*client, std::move(root), std::move(session_id),
                                                               std::move(media_id), std::move(name));
    co_return shown(std::move(answer));
}

}  // namespace

Result<void> register_agent_chat_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    const auto client = ipc::arg::state<tavik::server::TavikServerClient>("client");
    const auto session_id = json<std::string>("sessionId");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_create_session", &agent_create_session, client,
                           json<std::string>("projectId"), optional<std::string>("title")));
    each(ipc::bind_command(dispatcher, "agent_list_sessions", &agent_list_sessions, client,
                           json<std::string>("projectId")));
    each(ipc::bind_command(dispatcher, "agent_get_session_history", &agent_get_session_history, client, session_id));
    each(ipc::bind_command(dispatcher, "agent_get_session_turns", &agent_get_session_turns, client, session_id));
    each(ipc::bind_command(dispatcher, "agent_delete_session", &agent_delete_session, client, session_id));
    each(ipc::bind_command(dispatcher, "agent_list_memory", &agent_list_memory, client, json<std::string>("store"),
                           optional<std::string>("projectId"), optional<std::string>("query")));
    each(ipc::bind_command(dispatcher, "agent_write_memory", &agent_write_memory, client, json<std::string>("store"),
                           optional<std::string>("projectId"), json<std::string>("key"),
                           json<std::string>("content"), json<std::uint32_t>("expectedRevision"),
                           optional<bool>("delete")));
    each(ipc::bind_command(dispatcher, "agent_get_chat_cards", &agent_get_chat_cards, client, session_id));
    each(ipc::bind_command(dispatcher, "agent_put_chat_cards", &agent_put_chat_cards, client, session_id,
                           json<nlohmann::json>("graph"), optional<std::string>("baseUpdatedAt")));
    each(ipc::bind_command(dispatcher, "agent_upload_chat_media", &agent_upload_chat_media, client, session_id,
                           json<std::string>("toolCallId"), json<std::string>("prompt"), json<std::string>("path"),
                           optional<std::string>("metadata")));
    each(ipc::bind_command(dispatcher, "agent_list_chat_media", &agent_list_chat_media, client, session_id));
    each(ipc::bind_command(dispatcher, "agent_patch_chat_media", &agent_patch_chat_media, client, session_id,
                           json<std::string>("mediaId"), json<nlohmann::json>("metadata")));
    each(ipc::bind_command(dispatcher, "agent_chat_media_path", &agent_chat_media_path, client, session_id,
                           json<std::string>("mediaId"), optional<std::string>("name")));
    return each.result();
}

}  // namespace tavik::commands
