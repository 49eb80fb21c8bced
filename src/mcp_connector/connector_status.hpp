#pragma once
// What the page and the agents are told about a connector: its saved
// accounts and which one is selected, as JSON objects with every member
// present (null when absent).

#include <optional>
#include <string>
#include <vector>

#include "mcp_connector/accounts.hpp"
#include "mcp_connector/connector_id.hpp"

namespace tavik::mcp_connector {

struct ConnectorAccountSummary {
    std::string key;
    std::optional<std::string> account;
    bool connected = false;
    AccountInfo info;
    bool operator==(const ConnectorAccountSummary&) const = default;
};

struct ConnectorStatus {
    ConnectorId id = ConnectorId::higgsfield;
    std::string label;
    bool connected = false;
    bool setup_required = false;  // only Dreamina before its tool is installed
    std::optional<std::string> account;
    std::vector<ConnectorAccountSummary> accounts;
    std::optional<std::string> active_account;
    std::optional<std::string> detail;  // why the status could not be read fully
    bool operator==(const ConnectorStatus&) const = default;
};

// A device-code sign-in polled: "pending", "connected", …, and the status
// once it finished.
struct ConnectorLoginPoll {
    std::string state;
    std::optional<ConnectorStatus> status;
    bool operator==(const ConnectorLoginPoll&) const = default;
};

}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorAccountSummary>
    : tavik::json::Record<tavik::mcp_connector::ConnectorAccountSummary, "ConnectorAccountSummary"> {
    using T = tavik::mcp_connector::ConnectorAccountSummary;
    static constexpr auto fields = std::tuple{
        field<"key">(&T::key),
        field<"account">(&T::account),
        field<"connected">(&T::connected),
        field<"info">(&T::info),
    };
};

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorStatus>
    : tavik::json::Record<tavik::mcp_connector::ConnectorStatus, "ConnectorStatus"> {
    using T = tavik::mcp_connector::ConnectorStatus;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"label">(&T::label),
        field<"connected">(&T::connected),
        field<"setup_required">(&T::setup_required),
        field<"account">(&T::account),
        field<"accounts">(&T::accounts),
        field<"active_account">(&T::active_account),
        field<"detail">(&T::detail),
    };
};

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorLoginPoll>
    : tavik::json::Record<tavik::mcp_connector::ConnectorLoginPoll, "ConnectorLoginPoll"> {
    using T = tavik::mcp_connector::ConnectorLoginPoll;
    static constexpr auto fields = std::tuple{
        field<"state">(&T::state),
        field<"status">(&T::status),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::ConnectorAccountSummary);
TAVIK_JSON_EXTERN(tavik::mcp_connector::ConnectorStatus);
TAVIK_JSON_EXTERN(tavik::mcp_connector::ConnectorLoginPoll);
