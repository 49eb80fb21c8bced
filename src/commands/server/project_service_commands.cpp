#include "commands/server/project_service_commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/server/client_support.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/collab_messaging.hpp"
#include "server/overlay_placement.hpp"
#include "server/projects.hpp"
#include "server/prompt_enhance.hpp"

namespace tavik::commands::server {

namespace {

namespace srv = tavik::server;
namespace messaging = tavik::server::collab_messaging;

// ---- Project records ----

Answered<std::vector<srv::ProjectRecord>> server_list_projects(ClientRef client) {
    co_return shown(co_await client->list_projects());
}

Answered<srv::ProjectRecord> server_get_project(std::string project_id, ClientRef client) {
    co_return shown(co_await client->get_project(std::move(project_id)));
}

Answered<srv::ProjectRecord> server_create_project(std::string name, std::string tavik_source,
                                                   std::optional<nlohmann::json> metadata, ClientRef client) {
    srv::ProjectCreateBody body{std::nullopt, std::move(name), std::move(tavik_source), std::move(metadata)};
    co_return shown(co_await client->create_project(std::move(body)));
}

Answered<srv::ProjectRecord> server_update_project(std::string project_id, std::optional<std::string> name,
                                                   std::optional<std::string> tavik_source,
                                                   std::optional<nlohmann::json> metadata, ClientRef client) {
    srv::ProjectUpdateBody body{std::move(name), std::move(tavik_source), std::move(metadata)};
    co_return shown(co_await client->update_project(std::move(project_id), std::move(body)));
}

Answered<void> server_delete_project(std::string project_id, ClientRef client) {
    co_return shown(co_await client->delete_project(std::move(project_id)));
}

// ---- Channels ----

using JsonAnswer = Answered<nlohmann::json>;

JsonAnswer server_list_channels(std::string project_id, ClientRef client) {
    co_return shown(co_await messaging::list_channels(*client, std::move(project_id)));
}

JsonAnswer server_list_channel_messages(std::string project_id, std::string channel, std::string query,
                                        ClientRef client) {
    co_return shown(co_await messaging::list_channel_messages(*client, std::move(project_id), std::move(channel),
                                                              std::move(query)));
}

JsonAnswer server_post_channel_message(std::string project_id, std::string channel, nlohmann::json body,
                                       ClientRef client) {
    co_return shown(co_await messaging::post_channel_message(*client, std::move(project_id), std::move(channel),
                                                             std::move(body)));
}

JsonAnswer server_edit_channel_message(std::string project_id, std::string channel, std::string message_id,
                                       std::string body, ClientRef client) {
    co_return shown(co_await messaging::edit_channel_message(*client, std::move(project_id), std::move(channel),
                                                             std::move(message_id), std::move(body)));
}

JsonAnswer server_delete_channel_message(std::string project_id, std::string channel, std::string message_id,
                                         ClientRef client) {
    co_return shown(co_await messaging::delete_channel_message(*client, std::move(project_id), std::move(channel),
                                                               std::move(message_id)));
}

JsonAnswer server_set_channel_message_reaction(std::string project_id, std::string channel, std::string message_id,
                                               std::string emoji, bool active, ClientRef client) {
    co_return shown(co_await messaging::set_channel_message_reaction(
        *client, std::move(project_id), std::move(channel), std::move(message_id), std::move(emoji), active));
}

JsonAnswer server_mark_channel_read(std::string project_id, std::string channel, std::string last_read_at,
                                    ClientRef client) {
    co_return shown(co_await messaging::mark_channel_read(*client, std::move(project_id), std::move(channel),
                                                          std::move(last_read_at)));
}

// ---- Prompt and media services ----

Answered<srv::EnhancedPrompt> server_enhance_prompt(std::string prompt, std::string task, std::string model,
                                                    std::string lang,
                                                    std::optional<std::vector<srv::PromptSkillInput>> skills,
                                                    std::optional<std::vector<nlohmann::json>> creative_assets,
                                                    std::optional<std::vector<srv::PromptEnhanceReferenceInput>> refs,
                                                    std::optional<std::vector<nlohmann::json>> attachments,
                                                    ClientRef client) {
    srv::PromptEnhanceRequest request{std::move(prompt), std::move(task),            std::move(model),
                                      std::move(lang),   std::move(skills),          std::move(creative_assets),
                                      std::move(refs),   std::move(attachments)};
    co_return shown(co_await srv::enhance_prompt(*client, std::move(request)));
}

JsonAnswer server_overlay_placement(std::vector<srv::TextAuditFrameInput> frames, nlohmann::json overlay,
                                    std::string aspect, ClientRef client) {
    srv::OverlayPlacementRequest request{std::move(frames), std::move(overlay), std::move(aspect)};
    co_return shown(co_await srv::overlay_placement(*client, std::move(request)));
}

}  // namespace

}  // namespace tavik::commands::server

namespace tavik::commands {

Result<void> register_project_service_commands(ipc::CommandDispatcher& dispatcher) {
    using namespace tavik::commands::server;
    using ipc::arg::json;
    using ipc::arg::optional;
    namespace srv = tavik::server;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "server_list_projects", &server_list_projects, client_arg()));
    each(ipc::bind_command(dispatcher, "server_get_project", &server_get_project, json<std::string>("projectId"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_create_project", &server_create_project, json<std::string>("name"),
                           json<std::string>("tavikSource"), optional<nlohmann::json>("metadata"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_update_project", &server_update_project,
                           json<std::string>("projectId"), optional<std::string>("name"),
                           optional<std::string>("tavikSource"), optional<nlohmann::json>("metadata"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_delete_project", &server_delete_project,
                           json<std::string>("projectId"), client_arg()));

    each(ipc::bind_command(dispatcher, "server_list_channels", &server_list_channels, json<std::string>("projectId"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_list_channel_messages", &server_list_channel_messages,
                           json<std::string>("projectId"), json<std::string>("channel"), json<std::string>("query"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_post_channel_message", &server_post_channel_message,
                           json<std::string>("projectId"), json<std::string>("channel"), json<nlohmann::json>("body"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_edit_channel_message", &server_edit_channel_message,
                           json<std::string>("projectId"), json<std::string>("channel"),
                           json<std::string>("messageId"), json<std::string>("body"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_delete_channel_message", &server_delete_channel_message,
                           json<std::string>("projectId"), json<std::string>("channel"),
                           json<std::string>("messageId"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_set_channel_message_reaction", &server_set_channel_message_reaction,
                           json<std::string>("projectId"), json<std::string>("channel"),
                           json<std::string>("messageId"), json<std::string>("emoji"), json<bool>("active"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_mark_channel_read", &server_mark_channel_read,
                           json<std::string>("projectId"), json<std::string>("channel"),
                           json<std::string>("lastReadAt"), client_arg()));

    each(ipc::bind_command(dispatcher, "server_enhance_prompt", &server_enhance_prompt, json<std::string>("prompt"),
                           json<std::string>("task"), json<std::string>("model"), json<std::string>("lang"),
                           optional<std::vector<srv::PromptSkillInput>>("skills"),
                           optional<std::vector<nlohmann::json>>("creativeAssets"),
                           optional<std::vector<srv::PromptEnhanceReferenceInput>>("referenceInputs"),
                           optional<std::vector<nlohmann::json>>("attachments"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_overlay_placement", &server_overlay_placement,
                           json<std::vector<srv::TextAuditFrameInput>>("frames"), json<nlohmann::json>("overlay"),
                           json<std::string>("aspect"), client_arg()));
    return each.result();
}

}  // namespace tavik::commands
