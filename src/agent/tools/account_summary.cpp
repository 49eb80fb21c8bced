#include "agent/tools/account_summary.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "mcp_connector/balances.hpp"
#include "runtime/oneshot.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::account_summary::ReadArgs);

namespace tavik::commands::agent_tools::account_summary {

namespace {

namespace mc = mcp_connector;

bool digits_only(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool reports_balance(std::string_view connector) {
    return connector == "higgsfield" || connector == "magnific" || connector == "runway" || connector == "kling";
}

}  // namespace

std::string cut(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < text.size() && count < limit) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t width = 1;
        if (lead >= 0xF0) {
            width = 4;
        } else if (lead >= 0xE0) {
            width = 3;
        } else if (lead >= 0xC0) {
            width = 2;
        }
        at = std::min(text.size(), at + width);
        ++count;
    }
    return std::string(text.substr(0, at));
}

std::string name(mc::ConnectorId connector, const mc::ConnectorAccountSummary& account, std::size_t position) {
    if (account.info.label) return cut(*account.info.label);
    if (account.info.provider_name) return cut(*account.info.provider_name);
    if (account.account && !account.account->starts_with("subject:") && !digits_only(*account.account)) {
        return cut(*account.account);
    }
    return cut(fmt::format("{} account {}", mc::label(connector), position + 1));
}

nlohmann::json public_account(const mc::ConnectorStatus& status, const mc::ConnectorAccountSummary& account,
                              std::size_t position) {
    nlohmann::json object = nlohmann::json::object();
    object["account_key"] = account.key;
    object["active"] = status.active_account == account.key;
    object["balance_status"] = account.connected ? "unsupported" : "disconnected";
    object["connected"] = account.connected;
    object["connector"] = std::string(mc::key(status.id));
    object["credits"] = nullptr;
    object["name"] = name(status.id, account, position);
    object["plan"] = nullptr;
    object["provider_id"] = account.info.provider_id ? nlohmann::json(cut(*account.info.provider_id)) : nullptr;
    return object;
}

std::expected<Page, std::string> page(const std::vector<mc::ConnectorStatus>& statuses, const ReadArgs& args) {
    const std::uint64_t limit = args.limit.value_or(kDefaultPage);
    if (limit < 1 || limit > kLargestPage) return std::unexpected(std::string("limit must be between 1 and 50"));
    const std::uint64_t cursor = args.cursor.value_or(0);
    Page found;
    for (const mc::ConnectorStatus& status : statuses) {
        if (args.connector && status.id != *args.connector) continue;
        for (std::size_t i = 0; i < status.accounts.size(); ++i) {
            if (found.total >= cursor && found.accounts.size() < limit) {
                found.accounts.push_back(public_account(status, status.accounts[i], i));
            }
            ++found.total;
        }
    }
    return found;
}

BalanceRead connector_balance_read() {
    return [](mc::ConnectorId connector, std::string key) -> runtime::Task<std::expected<nlohmann::json, std::string>> {
        auto reading = mc::balance(connector, std::move(key));
        auto read = co_await std::move(reading);
        if (!read) co_return std::unexpected(std::move(read.error()));
        nlohmann::json balance = nlohmann::json::object();
        balance["credits"] = std::isfinite(read->credits) ? nlohmann::json(read->credits) : nlohmann::json(nullptr);
        balance["plan"] = read->plan ? nlohmann::json(*read->plan) : nlohmann::json(nullptr);
        co_return balance;
    };
}

runtime::Task<nlohmann::json> account_balance(nlohmann::json account, BalanceRead read,
                                              std::chrono::milliseconds limit) {
    const auto connected = account.find("connected");
    const auto connector = account.find("connector");
    const auto key = account.find("account_key");
    if (connected == account.end() || !connected->is_boolean() || !connected->get<bool>() ||
        connector == account.end() || !connector->is_string() ||
        !reports_balance(connector->get_ref<const std::string&>()) || key == account.end() || !key->is_string()) {
        co_return account;
    }
    auto id = json::from_value<mc::ConnectorId>(*connector);
    if (!id) co_return account;
    // The read and the limit race; whichever answers first is taken, and a
    // read that hangs is left to finish on its own.
    using Answer = std::expected<nlohmann::json, std::string>;
    auto [sender, receiver] = runtime::oneshot<Answer>();
    auto reading = [](BalanceRead read, mc::ConnectorId id, std::string key,
                      runtime::OneShotSender<Answer> sender) -> runtime::Task<void> {
        auto task = read(id, std::move(key));
        Answer answer = co_await std::move(task);
        sender.send(std::move(answer));
    };
    auto expiring = [](std::chrono::milliseconds limit, runtime::OneShotSender<Answer> sender) -> runtime::Task<void> {
        auto waiting = runtime::sleep_for(limit);
        co_await std::move(waiting);
        sender.send(std::unexpected(std::string("timed out")));
    };
    runtime::spawn(reading(std::move(read), *id, key->get<std::string>(), sender));
    runtime::spawn(expiring(limit, std::move(sender)));
    auto receiving = receiver.receive();
    std::optional<Answer> answer = co_await std::move(receiving);
    if (!answer || !*answer || !(*answer)->is_object()) {
        account["balance_status"] = "unavailable";
        co_return account;
    }
    const nlohmann::json& balance = **answer;
    const auto credits = balance.find("credits");
    const auto plan = balance.find("plan");
    account["credits"] = credits != balance.end() && credits->is_number() && std::isfinite(credits->get<double>())
                             ? nlohmann::json(credits->get<double>())
                             : nlohmann::json(nullptr);
    account["plan"] = plan != balance.end() && plan->is_string() ? nlohmann::json(cut(plan->get<std::string>()))
                                                                 : nlohmann::json(nullptr);
    account["balance_status"] = "available";
    co_return account;
}

}  // namespace tavik::commands::agent_tools::account_summary
