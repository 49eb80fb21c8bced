#pragma once
// Account changes as the page learns of them: every sign-in, sign-out,
// selection, removal and label change ends with the connector's status and
// a process-wide revision sent as "mcp-connector-accounts-changed". The
// revision moves under one lock held across the status read and the
// emission, so events leave in revision order and no revision repeats.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mcp_connector/connector_status.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::mcp_connector {

inline constexpr std::string_view kAccountsChangedEvent = "mcp-connector-accounts-changed";

// A connector's status with the revision it was sent under; the status
// members come first, as the page reads them.
struct ConnectorSelection {
    ConnectorId id = ConnectorId::higgsfield;
    std::string label;
    bool connected = false;
    bool setup_required = false;
    std::optional<std::string> account;
    std::vector<ConnectorAccountSummary> accounts;
    std::optional<std::string> active_account;
    std::optional<std::string> detail;
    std::uint64_t selection_revision = 0;
    bool operator==(const ConnectorSelection&) const = default;
};

ConnectorSelection selection_of(ConnectorStatus status, std::uint64_t revision);

// Drops a pending sign-in of the connector, makes the key its active
// account and forgets the connector's sessions; nothing is forgotten when
// the store refuses.
runtime::Task<std::expected<void, std::string>> select_account(ConnectorId connector, std::string key);
// The same for removing a signed-out account.
runtime::Task<std::expected<void, std::string>> remove_account(ConnectorId connector, std::string key);

}  // namespace tavik::mcp_connector

namespace tavik::mcp_connector::account_selection {

// The selection lock; what it guards is the revision counter.
struct Selection {
    runtime::AsyncMutex lock;
    std::uint64_t revision = 0;  // guarded by `lock`
};
Selection& selection();

// The caller holds selection().lock. Emission failures are ignored.
runtime::Task<std::expected<ConnectorSelection, std::string>> emit_snapshot(platform::AppHandle* app,
                                                                            ConnectorId connector,
                                                                            std::uint64_t& revision);
// Takes the lock itself: never call it while holding it.
runtime::Task<std::expected<ConnectorSelection, std::string>> notify_accounts_changed(platform::AppHandle* app,
                                                                                      ConnectorId connector);

}  // namespace tavik::mcp_connector::account_selection

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorSelection>
    : tavik::json::Record<tavik::mcp_connector::ConnectorSelection, "ConnectorSelection"> {
    using T = tavik::mcp_connector::ConnectorSelection;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"label">(&T::label),
        field<"connected">(&T::connected),
        field<"setup_required">(&T::setup_required),
        field<"account">(&T::account),
        field<"accounts">(&T::accounts),
        field<"active_account">(&T::active_account),
        field<"detail">(&T::detail),
        field<"selection_revision">(&T::selection_revision),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::ConnectorSelection);
