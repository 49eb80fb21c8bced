#include "mcp_connector/adapter_calls.hpp"

#include "mcp_connector/sessions.hpp"

namespace tavik::mcp_connector::adapters {

runtime::Task<std::expected<ToolReply, std::string>> raw(const AccountScope& scope, ConnectorId connector,
                                                         std::string tool, nlohmann::json arguments) {
    McpOperation<ToolReply> call = [tool = std::move(tool), arguments = std::move(arguments)](McpHttp& client) {
        return client.call_tool_full(tool, arguments);
    };
    co_return co_await with_session(scope, connector, std::move(call));
}

runtime::Task<std::expected<ToolReply, std::string>> read(const AccountScope& scope, ConnectorId connector,
                                                          std::string tool, nlohmann::json arguments) {
    auto reply = co_await raw(scope, connector, std::move(tool), std::move(arguments));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->is_error) co_return std::unexpected(first_line(reply->text));
    co_return std::move(*reply);
}

nlohmann::json payload(const ToolReply& reply) {
    if (reply.structured) return *reply.structured;
    const auto brace = reply.text.find('{');
    if (brace == std::string::npos) return nullptr;
    nlohmann::json document = nlohmann::json::parse(std::string_view(reply.text).substr(brace), nullptr, false);
    if (document.is_discarded()) return nullptr;
    return document;
}

}  // namespace tavik::mcp_connector::adapters
