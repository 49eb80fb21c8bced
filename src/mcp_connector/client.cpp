#include "mcp_connector/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "utils/utf8.hpp"

namespace tavik::mcp_connector {
namespace {

// Header values may only be kept when they are visible ASCII (or tab): a
// session id with other bytes is not ours to send back.
bool visible_ascii(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

// Built outside the coroutines: GCC cannot take a braced JSON tree inside
// one.
nlohmann::json initialize_params() {
    return {{"capabilities", nlohmann::json::object()},
            {"clientInfo", {{"name", std::string(kClientName)}, {"version", std::string(kClientVersion)}}},
            {"protocolVersion", std::string(kProtocolVersion)}};
}

nlohmann::json request_message(std::uint64_t id, const std::string& method, nlohmann::json params) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

nlohmann::json notification_message(std::string method, nlohmann::json params) {
    return {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
}

nlohmann::json call_params(std::string name, nlohmann::json arguments) {
    return {{"arguments", std::move(arguments)}, {"name", std::move(name)}};
}

std::string first_characters(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, utils::utf8_offset(text, count)));
}

}  // namespace

const std::expected<server::HttpClient, std::string>& mcp_http_client() {
    static const std::expected<server::HttpClient, std::string> client = [] {
        server::HttpSettings settings;
        settings.user_agent = std::string(kConnectorUserAgent);
        settings.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeLimit);
        return server::HttpClient::create(std::move(settings));
    }();
    return client;
}

McpHttp::McpHttp(std::string endpoint, std::string access_token, std::optional<std::string> session_id,
                 const server::HttpClient* client)
    : endpoint_(std::move(endpoint)),
      access_token_(std::move(access_token)),
      session_id_(std::move(session_id)),
      client_(client) {}

std::expected<McpHttp::Answer, McpError> McpHttp::post(const nlohmann::json& message) {
    const server::HttpClient* client = client_;
    if (client == nullptr) {
        const auto& shared = mcp_http_client();
        if (!shared) return std::unexpected(McpError::failed(shared.error()));
        client = &*shared;
    }
    server::Request request;
    request.method = "POST";
    request.url = endpoint_;
    // The HTTP client refuses to send a bearer anywhere but https or
    // loopback http; an empty token is sent as the bare scheme, unchanged.
    if (!access_token_.empty()) {
        request.bearer = access_token_;
    } else {
        request.headers.emplace_back("Authorization", "Bearer ");
    }
    request.headers.emplace_back("Accept", "application/json, text/event-stream");
    request.headers.emplace_back("mcp-protocol-version", std::string(kProtocolVersion));
    if (session_id_) request.headers.emplace_back("mcp-session-id", *session_id_);
    auto text = json::to_text(message);
    if (!text) return std::unexpected(McpError::failed(text.error().to_string()));
    request.json_body = std::move(*text);

    Answer answer;
    bool over_limit = false;
    request.body_sink = [&](std::string_view bytes) {
        if (bytes.size() > kMaxReplyBytes - answer.body.size()) {
            over_limit = true;
            return false;
        }
        answer.body.append(bytes);
        return true;
    };
    auto response = client->send(request);
    if (over_limit) return std::unexpected(McpError::failed(fmt::format("reply exceeds {} bytes", kMaxReplyBytes)));
    if (!response) return std::unexpected(McpError::failed(response.error()));
    answer.status = response->status;
    if (auto session = response->header("mcp-session-id"); session && visible_ascii(*session)) {
        session_id_ = std::move(*session);
    }
    if (auto type = response->header("Content-Type"); type && visible_ascii(*type)) answer.content_type = *type;
    answer.body = utils::lossy_utf8(answer.body);
    return answer;
}

runtime::Task<std::expected<nlohmann::json, McpError>> McpHttp::rpc(std::string method, nlohmann::json params) {
    const std::uint64_t id = next_id_++;
    const nlohmann::json message = request_message(id, method, std::move(params));
    auto answer = co_await runtime::spawn_blocking([this, &message] { return post(message); });
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const long status = answer->status;
    if (status >= 200 && status <= 299) {
        auto reply = parse_reply(answer->content_type, answer->body, id);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        co_return reply_result(method, *reply);
    }
    if (status == 401) co_return std::unexpected(McpError::unauthorized());
    if (status == 404 && session_id_) co_return std::unexpected(McpError::session_expired());
    co_return std::unexpected(McpError::failed(fmt::format("HTTP {}: {}", status, first_characters(answer->body, 300))));
}

runtime::Task<void> McpHttp::notify(std::string method, nlohmann::json params) {
    const nlohmann::json message = notification_message(std::move(method), std::move(params));
    // A server that refuses the notification still served the handshake.
    (void)co_await runtime::spawn_blocking([this, &message] { return post(message); });
}

runtime::Task<std::expected<nlohmann::json, McpError>> McpHttp::initialize() {
    nlohmann::json params = initialize_params();
    auto result = co_await rpc("initialize", std::move(params));
    if (!result) co_return result;
    co_await notify("notifications/initialized", nlohmann::json::object());
    co_return result;
}

runtime::Task<std::expected<std::vector<nlohmann::json>, McpError>> McpHttp::list_tools() {
    std::vector<nlohmann::json> tools;
    std::optional<std::string> cursor;
    std::set<std::string> seen;
    for (std::size_t page = 0; page < kMaxToolPages; ++page) {
        nlohmann::json params = nlohmann::json::object();
        if (cursor) params["cursor"] = *cursor;
        auto result = co_await rpc("tools/list", std::move(params));
        if (!result) co_return std::unexpected(std::move(result.error()));
        if (const auto list = result->find("tools"); result->is_object() && list != result->end() && list->is_array()) {
            for (const auto& tool : *list) tools.push_back(tool);
        }
        if (!result->is_object()) break;
        const auto next = result->find("nextCursor");
        if (next == result->end() || !next->is_string()) break;
        cursor = next->get<std::string>();
        if (!seen.insert(*cursor).second) break;
    }
    co_return tools;
}

runtime::Task<std::expected<ToolReply, McpError>> McpHttp::call_tool_full(std::string name, nlohmann::json arguments) {
    nlohmann::json params = call_params(std::move(name), std::move(arguments));
    auto result = co_await rpc("tools/call", std::move(params));
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return tool_reply(*result);
}

}  // namespace tavik::mcp_connector
