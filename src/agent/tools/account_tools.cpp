#include "agent/tools/account_tools.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "mcp_connector/account_selection.hpp"
#include "mcp_connector/sessions.hpp"
#include "runtime/oneshot.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::account_tools::SelectArgs);

namespace tavik::commands::agent_tools::account_tools {

namespace {

namespace mc = mcp_connector;

constexpr std::string_view kCancelled = "cancelled by user";

ToolOutcome account_error(std::string_view message) { return {tool_result::error_json(message), true}; }

ToolOutcome answer(const nlohmann::json& value) {
    return {value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

std::mutex& services_lock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::optional<AccountServices>& test_services() {
    static std::optional<AccountServices>* const services = new std::optional<AccountServices>();
    return *services;
}

runtime::Task<ToolOutcome> read_accounts(account_summary::ReadArgs args, ToolCtx ctx, AccountServices services) {
    std::vector<mc::ConnectorStatus> statuses;
    for (mc::ConnectorId connector : mc::all_connectors) {
        auto reading = mc::status_of(connector);
        mc::ConnectorStatus status = co_await std::move(reading);
        statuses.push_back(std::move(status));
    }
    auto paged = account_summary::page(statuses, args);
    if (!paged) co_return account_error(paged.error());
    // At most a few provider reads at a time, the page order kept.
    std::vector<nlohmann::json> filled;
    filled.reserve(paged->accounts.size());
    for (std::size_t start = 0; start < paged->accounts.size(); start += account_summary::kBalanceReadsAtOnce) {
        const std::size_t end = std::min(paged->accounts.size(), start + account_summary::kBalanceReadsAtOnce);
        std::vector<runtime::Task<nlohmann::json>> reads;
        for (std::size_t i = start; i < end; ++i) {
            reads.push_back(account_summary::account_balance(std::move(paged->accounts[i]), services.balance,
                                                             services.balance_limit));
        }
        // Started together, so the batch takes as long as its slowest read.
        std::vector<runtime::OneShotReceiver<nlohmann::json>> receivers;
        for (auto& read : reads) {
            auto [sender, receiver] = runtime::oneshot<nlohmann::json>();
            auto forward = [](runtime::Task<nlohmann::json> read,
                              runtime::OneShotSender<nlohmann::json> sender) -> runtime::Task<void> {
                nlohmann::json value = co_await std::move(read);
                sender.send(std::move(value));
            };
            runtime::spawn(forward(std::move(read), std::move(sender)));
            receivers.push_back(std::move(receiver));
        }
        for (auto& receiver : receivers) {
            auto receiving = receiver.receive();
            std::optional<nlohmann::json> value = co_await std::move(receiving);
            filled.push_back(value ? std::move(*value) : nlohmann::json(nullptr));
        }
    }
    if (ctx.is_cancelled()) co_return account_error(kCancelled);
    const std::uint64_t cursor = args.cursor.value_or(0);
    const std::uint64_t reached = cursor + filled.size();
    nlohmann::json reply = nlohmann::json::object();
    reply["accounts"] = std::move(filled);
    reply["next_cursor"] = reached < paged->total ? nlohmann::json(reached) : nlohmann::json(nullptr);
    reply["total_accounts"] = paged->total;
    co_return answer(reply);
}

runtime::Task<ToolOutcome> select_account(platform::AppHandle* app, SelectArgs args) {
    if (args.account_key.empty() || args.account_key.size() > 128) {
        co_return account_error("account_key must be a saved account key");
    }
    std::expected<mc::ConnectorSelection, std::string> snapshot = std::unexpected(std::string());
    {
        auto& selection = mc::account_selection::selection();
        auto locking = selection.lock.lock();
        auto guard = co_await std::move(locking);
        auto selecting = mc::select_account(args.connector, args.account_key);
        auto selected = co_await std::move(selecting);
        if (!selected) co_return account_error(selected.error());
        auto emitting = mc::account_selection::emit_snapshot(app, args.connector, selection.revision);
        snapshot = co_await std::move(emitting);
    }
    if (!snapshot) co_return account_error(snapshot.error());
    for (std::size_t i = 0; i < snapshot->accounts.size(); ++i) {
        const mc::ConnectorAccountSummary& account = snapshot->accounts[i];
        if (account.key != args.account_key || !account.connected) continue;
        if (snapshot->active_account != args.account_key) {
            co_return account_error("account selection changed; read accounts again");
        }
        nlohmann::json reply = nlohmann::json::object();
        reply["account_key"] = args.account_key;
        reply["connector"] = std::string(mc::key(args.connector));
        reply["name"] = account_summary::name(args.connector, account, i);
        reply["selected"] = true;
        co_return answer(reply);
    }
    co_return account_error("selected account is no longer connected");
}

}  // namespace

runtime::Task<ToolOutcome> execute(platform::AppHandle* app, std::string name, std::string args, ToolCtx ctx,
                                   AccountServices services) {
    if (ctx.is_cancelled()) co_return account_error(kCancelled);
    if (name == "get_account_status") {
        auto read = json::from_text<account_summary::ReadArgs>(args);
        if (!read) co_return account_error("invalid account query");
        auto listing = read_accounts(std::move(*read), std::move(ctx), std::move(services));
        ToolOutcome outcome = co_await std::move(listing);
        co_return outcome;
    }
    if (name == "select_connector_account") {
        auto read = json::from_text<SelectArgs>(args);
        if (!read) co_return account_error("invalid account selection");
        auto selecting = select_account(app, std::move(*read));
        ToolOutcome outcome = co_await std::move(selecting);
        co_return outcome;
    }
    co_return account_error("unknown account tool");
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    AccountServices services;
    {
        std::lock_guard guard(services_lock());
        if (test_services()) services = *test_services();
    }
    auto running = execute(call.app, std::move(call.name), std::move(call.args), std::move(call.ctx),
                           std::move(services));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

void set_services_for_tests(std::optional<AccountServices> services) {
    std::lock_guard guard(services_lock());
    test_services() = std::move(services);
}

}  // namespace tavik::commands::agent_tools::account_tools
