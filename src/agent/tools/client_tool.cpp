#include "agent/tools/client_tool.hpp"

#include <utility>

#include "agent/tools/execute.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "local_agent/active_providers.hpp"
#include "server/agent_history.hpp"
#include "server/tool_result.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::ClientToolExecutionResult);

namespace tavik::commands::agent_tools {

namespace {

std::string_view trim_blank(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

// A tool result can be anything a runner wrote; it is read through the JSON
// layer (depth and number limits) and never trusted to be an object.
std::optional<nlohmann::json> result_object(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The generated still goes into the session's chat media, so the chat shows
// it later; the result then names its media id.
runtime::Task<std::string> keep_chat_still(const server::TavikServerClient& client, const std::string& session_id,
                                           const std::string& tool_call_id, std::string result) {
    std::optional<std::string> path = json_string_field(result, "path");
    if (!path) co_return result;
    std::string prompt = json_string_field(result, "revised_prompt").value_or(std::string{});
    server::ChatMediaUpload upload{session_id, tool_call_id, std::move(prompt), std::filesystem::path(*path),
                                   std::nullopt};
    auto uploading = server::upload_chat_media(client, std::move(upload));
    auto reply = co_await std::move(uploading);
    if (!reply) {
        log::warn("agent_tools", "chat still stayed local (" + session_id + "): " + reply.error().to_string());
        co_return result;
    }
    co_return merge_chat_media_id(std::move(result), *reply);
}

}  // namespace

std::optional<std::string> json_string_field(std::string_view text, std::string_view key) {
    std::optional<nlohmann::json> object = result_object(text);
    if (!object) return std::nullopt;
    auto member = object->find(std::string(key));
    if (member == object->end() || !member->is_string()) return std::nullopt;
    std::string_view trimmed = trim_blank(member->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string merge_chat_media_id(std::string result, const nlohmann::json& reply) {
    if (!reply.is_object()) return result;
    auto media_id = reply.find("media_id");
    if (media_id == reply.end() || !media_id->is_string()) return result;
    std::optional<nlohmann::json> object = result_object(result);
    if (!object) return result;
    (*object)["media_id"] = *media_id;
    return object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Result<ClientToolExecutionResult>> execute_client_tool_inner(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
    std::shared_ptr<server::TavikServerClient> client, std::string session_id, std::string tool_call_id,
    std::string name, nlohmann::json arguments) {
    std::string args = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ToolCtx ctx{tool_call_id, session_id, local_agent::provider_for_session(session_id)};
    const bool keeps_still = name == "generate_image";
    auto running = execute_tool_ctx(std::move(name), std::move(args), app, std::move(state), std::move(ctx), false);
    ToolOutcome outcome = co_await std::move(running);
    clear_cancel(tool_call_id);

    if (keeps_still && !outcome.is_error) {
        auto keeping = keep_chat_still(*client, session_id, tool_call_id, std::move(outcome.result));
        outcome.result = co_await std::move(keeping);
    }

    auto submitting = server::tool_result::submit_tool_result(*client, session_id, tool_call_id, outcome.result,
                                                              outcome.is_error);
    auto submitted = co_await std::move(submitting);
    if (!submitted) co_return std::unexpected(TavikError::internal("submit_tool_result: " + submitted.error().to_string()));
    co_return ClientToolExecutionResult{std::move(outcome.result), outcome.is_error};
}

}  // namespace tavik::commands::agent_tools
