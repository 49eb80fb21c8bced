#include "commands/mcp_connectors/mcp_connectors.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/mcp_connectors/land_reply.hpp"
#include "ipc/bind.hpp"
#include "mcp_connector/account_info.hpp"
#include "mcp_connector/account_selection.hpp"
#include "mcp_connector/balances.hpp"
#include "mcp_connector/dreamina_login.hpp"
#include "mcp_connector/pending_logins.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/sign_in_flow.hpp"
#include "mcp_connector/store.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::mcp_connectors {
namespace {

namespace mc = mcp_connector;
using mc::ConnectorId;
using Text = std::expected<void, std::string>;

runtime::Task<std::vector<mc::ConnectorStatus>> mcp_connector_status() { co_return co_await mc::statuses(); }

runtime::Task<std::expected<mc::ConnectorStatus, std::string>> mcp_connector_login(
    platform::AppHandle* app, ConnectorId id, std::optional<std::string> locale, std::optional<std::string> account_key) {
    co_return co_await mc::login(app, id, std::move(locale), std::move(account_key));
}

std::string no_device_code(ConnectorId id) { return std::string(mc::label(id)) + " does not use device-code login"; }

runtime::Task<std::expected<mc::DreaminaChallenge, std::string>> mcp_connector_login_start(
    ConnectorId id, std::optional<std::string> /*locale*/, std::optional<std::string> account_key) {
    if (id != ConnectorId::dreamina) co_return std::unexpected(no_device_code(id));
    co_return co_await mc::dreamina_accounts::start(std::move(account_key));
}

runtime::Task<std::expected<mc::ConnectorLoginPoll, std::string>> mcp_connector_login_poll(platform::AppHandle* app,
                                                                                          ConnectorId id) {
    if (id != ConnectorId::dreamina) co_return std::unexpected(no_device_code(id));
    auto polled = co_await mc::dreamina_accounts::poll();
    if (!polled) co_return std::unexpected(std::move(polled.error()));
    if (polled->state == "connected") {
        auto notified = co_await mc::account_selection::notify_accounts_changed(app, id);
        if (!notified) co_return std::unexpected(std::move(notified.error()));
    }
    co_return std::move(*polled);
}

bool mcp_connector_login_cancel(platform::AppHandle* /*app*/, ConnectorId id) {
    if (id == ConnectorId::dreamina) return mc::dreamina_accounts::cancel();
    return mc::cancel_login(id);
}

runtime::Task<Text> dreamina_logout(platform::AppHandle* app, std::optional<std::string> account_key) {
    const mc::AccountScope unscoped;
    auto chosen = co_await mc::dreamina_accounts::selected(unscoped, std::move(account_key));
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    auto signed_out = co_await mc::dreamina_accounts::disconnect(std::move(chosen->key));
    if (!signed_out) co_return signed_out;
    mc::forget(ConnectorId::dreamina);
    auto notified = co_await mc::account_selection::notify_accounts_changed(app, ConnectorId::dreamina);
    if (!notified) co_return std::unexpected(std::move(notified.error()));
    co_return Text{};
}

runtime::Task<Text> mcp_connector_logout(platform::AppHandle* app, ConnectorId id,
                                         std::optional<std::string> account_key) {
    if (id == ConnectorId::dreamina) co_return co_await dreamina_logout(app, std::move(account_key));
    // First, so that a sign-in finishing later cannot store the account
    // the user is signing out of.
    mc::cancel_login(id);
    std::string key;
    if (account_key) {
        key = std::move(*account_key);
    } else {
        auto selected = co_await mc::store::selected(id, std::nullopt);
        if (!selected) co_return std::unexpected(std::move(selected.error()));
        key = std::move(selected->key);
    }
    auto signed_out = co_await mc::store::disconnect(id, std::move(key));
    if (!signed_out) co_return signed_out;
    mc::forget(id);
    auto notified = co_await mc::account_selection::notify_accounts_changed(app, id);
    if (!notified) co_return std::unexpected(std::move(notified.error()));
    co_return Text{};
}

runtime::Task<std::expected<mc::ConnectorSelection, std::string>> mcp_connector_account_select(
    platform::AppHandle* app, ConnectorId id, std::string account_key) {
    auto& selection = mc::account_selection::selection();
    auto guard = co_await selection.lock.lock();
    auto selected = co_await mc::select_account(id, std::move(account_key));
    if (!selected) co_return std::unexpected(std::move(selected.error()));
    co_return co_await mc::account_selection::emit_snapshot(app, id, selection.revision);
}

runtime::Task<std::expected<mc::AccountInfo, std::string>> mcp_connector_account_info(
    platform::AppHandle* app, ConnectorId id, std::string account_key, std::optional<std::string> label,
    std::optional<bool> refresh) {
    const bool labelled = label.has_value();
    auto info = co_await mc::account_info::read_or_update(id, std::move(account_key), std::move(label),
                                                          refresh.value_or(false));
    if (!info) co_return std::unexpected(std::move(info.error()));
    if (labelled) {
        auto notified = co_await mc::account_selection::notify_accounts_changed(app, id);
        if (!notified) co_return std::unexpected(std::move(notified.error()));
    }
    co_return std::move(*info);
}

runtime::Task<Text> mcp_connector_account_remove(platform::AppHandle* app, ConnectorId id, std::string account_key) {
    auto removed = co_await mc::remove_account(id, std::move(account_key));
    if (!removed) co_return removed;
    auto notified = co_await mc::account_selection::notify_accounts_changed(app, id);
    if (!notified) co_return std::unexpected(std::move(notified.error()));
    co_return Text{};
}

runtime::Task<std::expected<std::vector<mc::ConnectorTool>, std::string>> mcp_connector_tools(ConnectorId id) {
    auto status = co_await mc::status_of(id);
    if (!status.connected) co_return std::vector<mc::ConnectorTool>{};
    const mc::AccountScope unscoped;
    co_return co_await mc::tools(unscoped, id);
}

runtime::Task<std::expected<mc::ToolReply, std::string>> mcp_connector_call(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string name,
    nlohmann::json arguments, std::optional<bool> land, std::optional<std::string> account_key) {
    std::string tool = name;
    const mc::AccountScope unscoped;
    auto reply = co_await mc::account_requests::call(unscoped, std::move(account_key), std::move(name),
                                                     std::move(arguments));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (land.value_or(false) && !reply->is_error) {
        auto landing = land_reply(app, std::move(session), std::move(tool), std::move(*reply));
        mc::ToolReply landed = co_await std::move(landing);
        co_return landed;
    }
    co_return std::move(*reply);
}

runtime::Task<std::expected<mc::BalanceAnswer, std::string>> mcp_connector_balance(
    ConnectorId id, std::optional<std::string> account_key) {
    auto found = co_await mc::balance(id, std::move(account_key));
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_return mc::balance_answer(*found);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    const Result<void> bound[] = {
        ipc::bind_command(dispatcher, "mcp_connector_status", &mcp_connector_status),
        ipc::bind_command(dispatcher, "mcp_connector_login", &mcp_connector_login, arg::app("app"),
                          arg::json<ConnectorId>("id"), arg::optional<std::string>("locale"),
                          arg::optional<std::string>("accountKey")),
        ipc::bind_command(dispatcher, "mcp_connector_login_start", &mcp_connector_login_start,
                          arg::json<ConnectorId>("id"), arg::optional<std::string>("locale"),
                          arg::optional<std::string>("accountKey")),
        ipc::bind_command(dispatcher, "mcp_connector_login_poll", &mcp_connector_login_poll, arg::app("app"),
                          arg::json<ConnectorId>("id")),
        ipc::bind_command(dispatcher, "mcp_connector_login_cancel", &mcp_connector_login_cancel, arg::app("app"),
                          arg::json<ConnectorId>("id")),
        ipc::bind_command(dispatcher, "mcp_connector_logout", &mcp_connector_logout, arg::app("app"),
                          arg::json<ConnectorId>("id"), arg::optional<std::string>("accountKey")),
        ipc::bind_command(dispatcher, "mcp_connector_account_select", &mcp_connector_account_select,
                          arg::app("app"), arg::json<ConnectorId>("id"), arg::json<std::string>("accountKey")),
        ipc::bind_command(dispatcher, "mcp_connector_account_info", &mcp_connector_account_info, arg::app("app"),
                          arg::json<ConnectorId>("id"), arg::json<std::string>("accountKey"),
                          arg::optional<std::string>("label"), arg::optional<bool>("refresh")),
        ipc::bind_command(dispatcher, "mcp_connector_account_remove", &mcp_connector_account_remove,
                          arg::app("app"), arg::json<ConnectorId>("id"), arg::json<std::string>("accountKey")),
        ipc::bind_command(dispatcher, "mcp_connector_balance", &mcp_connector_balance, arg::json<ConnectorId>("id"),
                          arg::optional<std::string>("accountKey")),
        ipc::bind_command(dispatcher, "mcp_connector_tools", &mcp_connector_tools, arg::json<ConnectorId>("id")),
        ipc::bind_command(dispatcher, "mcp_connector_call", &mcp_connector_call, arg::app("app"),
                          arg::session("state"), arg::json<std::string>("name"),
                          arg::json<nlohmann::json>("arguments"), arg::optional<bool>("land"),
                          arg::optional<std::string>("accountKey")),
    };
    for (const auto& one : bound) {
        if (!one) return one;
    }
    return {};
}

}  // namespace tavik::commands::mcp_connectors
