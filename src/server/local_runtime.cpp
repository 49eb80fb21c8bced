#include "server/local_runtime.hpp"
#include "utils/json/value.hpp"


#include "base/panic.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/teams.hpp"
#include "utils/log.hpp"

namespace tavik::server::local_runtime {

namespace {

constexpr std::string_view kTurnPath = "/v0/agent/local-runtime/turn";
constexpr std::string_view kRecordPath = "/v0/agent/local-runtime/record";
constexpr std::string_view kHoldPath = "/v0/agent/local-runtime/hold";
constexpr std::string_view kToolPath = "/v0/agent/local-runtime/tool";
constexpr std::string_view kFramesPath = "/v0/agent/local-runtime/frames";
constexpr std::size_t kMostFrames = 3;

// A bridge call runs on the caller's plain thread and waits there for the
// run time; from one of the run time's own workers that wait could never end.
// The error object a failed tool call answers; a server body that is not
// UTF-8 is shown with replacement characters rather than lost.
std::string error_object(const ServerError& error) {
    return nlohmann::json{{"error", error.to_string()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T>
T wait_on_run_time(runtime::Task<T> task) {
    check(!runtime::async_pool().get_executor().running_in_this_thread(),
          "the bridge handlers block: never call them from a run-time worker");
    return runtime::block_on(std::move(task));
}

Answer<ToolResultBody> post_tool(std::shared_ptr<const Client> client, nlohmann::json body) {
    PostOptions options;
    options.headers.emplace_back("X-Tavik-Video-Label-Ids", "1");
    options.timeout = kBridgeTimeout;
    std::string path(kToolPath);
    auto answer = co_await post_configured(*client, std::move(path), std::move(body), std::move(options));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<ToolResultBody>(*answer);
}

Answer<FrameResultBody> post_frames(std::shared_ptr<const Client> client, nlohmann::json body) {
    // No limit of its own: the client's default applies (only the tool call
    // waits 65 s for the server).
    std::string path(kFramesPath);
    PostOptions options;
    auto answer = co_await post_configured(*client, std::move(path), std::move(body), std::move(options));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<FrameResultBody>(*answer);
}

}  // namespace

void set_bearer(Request& request, std::string bearer) {
    if (bearer.empty()) {
        request.headers.emplace_back("Authorization", "Bearer ");
    } else {
        request.bearer = std::move(bearer);
    }
}

runtime::Task<std::expected<HttpResponse, ServerError>> post_configured(const Client& client, std::string path,
                                                                        nlohmann::json body, PostOptions options) {
    auto text = teams::body_text(body);
    if (!text) co_return std::unexpected(std::move(text.error()));
    std::string method = "POST";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    std::string bearer = co_await client.effective_bearer();
    set_bearer(request, std::move(bearer));
    for (auto& header : options.headers) request.headers.push_back(std::move(header));
    request.timeout = options.timeout;
    request.connect_timeout = options.connect_timeout;
    request.json_body = std::move(*text);
    co_return co_await client.send(std::move(request));
}

runtime::Task<std::expected<HttpResponse, ServerError>> send_for_account(const Client& client, AccountBearer account,
                                                                         std::string locale, std::string method,
                                                                         std::string path,
                                                                         std::optional<nlohmann::json> body,
                                                                         PostOptions options) {
    auto fresh = co_await client.steering_account_bearer(account, std::move(locale));
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    // The captured server, the fresh token.
    AccountBearer target = account;
    target.access_token = fresh->access_token;
    Request request = teams::account_request(target, std::move(method), path);
    for (auto& header : options.headers) request.headers.push_back(std::move(header));
    request.timeout = options.timeout;
    request.connect_timeout = options.connect_timeout;
    if (body) {
        auto text = teams::body_text(*body);
        if (!text) co_return std::unexpected(std::move(text.error()));
        request.json_body = std::move(*text);
    }
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const bool current = co_await client.account_bearer_is_current(account);
    if (!current) co_return std::unexpected(ServerError::auth_session_changed());
    co_return std::move(*answer);
}

Answer<LocalRuntimeTurn> local_runtime_turn_at(const Client& client, AgentChatStreamRequest request, std::string base,
                                               std::string bearer) {
    auto chat = agent::ChatInputBody::from_request(request).to_value();
    if (!chat) co_return std::unexpected(ServerError::from_json(chat.error()));
    auto text = teams::body_text(*chat);
    if (!text) co_return std::unexpected(std::move(text.error()));
    Request http;
    http.method = "POST";
    http.url = base + std::string(kTurnPath);
    set_bearer(http, std::move(bearer));
    http.headers.emplace_back("X-Tavik-Local-Image-Inputs", "1");
    http.timeout = kTurnTimeout;
    http.json_body = std::move(*text);
    auto answer = co_await client.send(std::move(http));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<LocalRuntimeTurn>(*answer);
}

Answer<LocalRuntimeTurn> local_runtime_turn(const Client& client, AgentChatStreamRequest request) {
    const ServerConfig config = co_await client.config_snapshot();
    std::string base = config.normalized_base();
    std::string bearer = co_await client.effective_bearer();
    co_return co_await local_runtime_turn_at(client, std::move(request), std::move(base), std::move(bearer));
}

Answer<LocalRuntimeTurn> local_runtime_turn_for_account(const Client& client, AccountBearer account,
                                                        AgentChatStreamRequest request) {
    auto fresh = co_await client.steering_account_bearer(account, request.locale_or_default());
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    std::string base = account.base_url;
    std::string bearer = fresh->access_token;
    auto turn = co_await local_runtime_turn_at(client, std::move(request), std::move(base), std::move(bearer));
    if (!turn) co_return turn;
    const bool current = co_await client.account_bearer_is_current(account);
    if (!current) co_return std::unexpected(ServerError::auth_session_changed());
    co_return turn;
}

nlohmann::json record_body(std::string content, std::optional<std::string> provider, std::string session_id,
                           std::vector<nlohmann::json> tools) {
    return nlohmann::json{{"content", std::move(content)},
                          {"provider", provider ? nlohmann::json(std::move(*provider)) : nlohmann::json()},
                          {"session_id", std::move(session_id)},
                          {"tools", nlohmann::json(std::move(tools))}};
}

nlohmann::json hold_body(std::uint32_t hold, std::vector<nlohmann::json> tools) {
    return nlohmann::json{{"hold", hold}, {"tools", nlohmann::json(std::move(tools))}};
}

Answer<void> local_runtime_record(const Client& client, std::string session_id, std::string content,
                                  std::vector<nlohmann::json> tools, std::optional<std::string> provider) {
    nlohmann::json body = record_body(std::move(content), std::move(provider), std::move(session_id), std::move(tools));
    std::string path(kRecordPath);
    // No limit of its own: the client's default applies.
    PostOptions options;
    auto answer = co_await post_configured(client, std::move(path), std::move(body), std::move(options));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::accept_ok(*answer);
}

namespace {

// The hold waits as long as the server holds it; only connecting is bounded.
PostOptions runtime_hold_options() {
    PostOptions options;
    options.timeout = std::chrono::milliseconds(0);
    options.connect_timeout = kHoldConnectTimeout;
    return options;
}

std::expected<std::optional<std::string>, ServerError> runtime_hold_answer(const HttpResponse& answer) {
    if (answer.status == 404) return std::optional<std::string>();
    auto decoded = agent::decode_ok<HoldBody>(answer);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::move(decoded->message);
}

}  // namespace

Answer<std::optional<std::string>> local_runtime_hold(const Client& client, std::vector<nlohmann::json> tools,
                                                      std::uint32_t hold) {
    nlohmann::json body = hold_body(hold, std::move(tools));
    std::string path(kHoldPath);
    PostOptions options = runtime_hold_options();
    auto answer = co_await post_configured(client, std::move(path), std::move(body), std::move(options));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return runtime_hold_answer(*answer);
}

Answer<std::optional<std::string>> local_runtime_hold_for_account(const Client& client, AccountBearer account,
                                                                  std::string locale,
                                                                  std::vector<nlohmann::json> tools,
                                                                  std::uint32_t hold) {
    std::optional<nlohmann::json> body = hold_body(hold, std::move(tools));
    std::string method = "POST";
    std::string path(kHoldPath);
    auto sending = send_for_account(client, std::move(account), std::move(locale), std::move(method), std::move(path),
                                    std::move(body), runtime_hold_options());
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return runtime_hold_answer(*answer);
}

Answer<void> local_runtime_record_for_account(const Client& client, AccountBearer account, std::string locale,
                                              std::string session_id, std::string content,
                                              std::vector<nlohmann::json> tools, std::optional<std::string> provider) {
    std::optional<nlohmann::json> body =
        record_body(std::move(content), std::move(provider), std::move(session_id), std::move(tools));
    std::string method = "POST";
    std::string path(kRecordPath);
    auto sending = send_for_account(client, std::move(account), std::move(locale), std::move(method), std::move(path),
                                    std::move(body), PostOptions{});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::accept_ok(*answer);
}

std::expected<nlohmann::json, ServerError> tool_body(const AgentChatStreamRequest& request, std::string_view session_id,
                                                     std::string_view name, const nlohmann::json& arguments) {
    auto chat = agent::ChatInputBody::from_request(request).to_value();
    if (!chat) return std::unexpected(ServerError::from_json(chat.error()));
    return nlohmann::json{
        {"arguments", arguments}, {"name", name}, {"request", std::move(*chat)}, {"session_id", session_id}};
}

nlohmann::json frames_body(const std::vector<nlohmann::json>& frames) {
    auto list = nlohmann::json::array();
    for (std::size_t i = 0; i < frames.size() && i < kMostFrames; ++i) list.push_back(frames[i]);
    return nlohmann::json{{"frames", std::move(list)}};
}

BridgeHandlers bridge_handlers(std::shared_ptr<const Client> client, AgentChatStreamRequest request,
                               std::string session_id) {
    auto turn = std::make_shared<const AgentChatStreamRequest>(std::move(request));
    auto tool = std::make_shared<const ToolHandler>(
        [client, turn, session_id = std::move(session_id)](std::string_view name, const nlohmann::json& arguments) {
            if (!client) {
                return ToolOutcome{error_object(ServerError::network("no server client")), true};
            }
            auto body = tool_body(*turn, session_id, name, arguments);
            if (!body) return ToolOutcome{error_object(body.error()), true};
            auto answer = wait_on_run_time(post_tool(client, std::move(*body)));
            if (!answer) return ToolOutcome{error_object(answer.error()), true};
            return ToolOutcome{std::move(answer->result), false};
        });
    auto frames = std::make_shared<const FramesHandler>(
        [client](const std::vector<nlohmann::json>& given) -> std::expected<std::vector<nlohmann::json>, std::string> {
            if (!client) return std::unexpected(ServerError::network("no server client").to_string());
            nlohmann::json body = frames_body(given);
            auto answer = wait_on_run_time(post_frames(client, std::move(body)));
            if (!answer) return std::unexpected(answer.error().to_string());
            return std::move(answer->images);
        });
    return BridgeHandlers{std::move(tool), std::move(frames)};
}

BridgeHandlers bridge_handlers(platform::AppHandle* app, AgentChatStreamRequest request, std::string session_id) {
    std::shared_ptr<const Client> client;
    if (app != nullptr) client = app->managed().get<TavikServerClient>();
    return bridge_handlers(std::move(client), std::move(request), std::move(session_id));
}

}  // namespace tavik::server::local_runtime

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::TurnBudget);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::TurnLimits);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::LocalRuntimeImage);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::LocalRuntimeTurn);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::PreparedSteeringInput);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::ToolResultBody);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::FrameResultBody);
TAVIK_JSON_INSTANTIATE(tavik::server::local_runtime::HoldBody);
