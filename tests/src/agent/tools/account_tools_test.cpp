// The agent's connector account tools: the public account objects and
// their paging, display names, balance reads that succeed, fail or hang,
// the argument refusals, and both tools through the dispatcher on accounts
// saved in a scratch store (selection announced to the page).
#include "agent/tools/account_tools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <nlohmann/json.hpp>

#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::account_tools {
namespace {

namespace mc = tavik::mcp_connector;
namespace summary = account_summary;
using Json = nlohmann::json;

mc::ConnectorAccountSummary saved(std::string key, std::optional<std::string> account, bool connected,
                                  mc::AccountInfo info = {}) {
    mc::ConnectorAccountSummary s;
    s.key = std::move(key);
    s.account = std::move(account);
    s.connected = connected;
    s.info = std::move(info);
    return s;
}

std::vector<mc::ConnectorStatus> three_connectors() {
    mc::ConnectorStatus higgsfield;
    higgsfield.id = mc::ConnectorId::higgsfield;
    higgsfield.accounts = {saved("h1", "maker@example.com", true), saved("h2", "subject:42", false)};
    higgsfield.active_account = "h1";
    mc::ConnectorStatus kling;
    kling.id = mc::ConnectorId::kling;
    kling.accounts = {saved("k1", "1234567", true, {std::nullopt, std::string(300, 'p'), std::nullopt})};
    mc::ConnectorStatus dreamina;
    dreamina.id = mc::ConnectorId::dreamina;
    dreamina.accounts = {saved("d1", std::nullopt, true, {"Studio", std::nullopt, "Dreamina team"})};
    return {higgsfield, kling, dreamina};
}

std::vector<std::string> keys(const std::vector<Json>& accounts) {
    std::vector<std::string> out;
    for (const Json& a : accounts) out.push_back(a["account_key"]);
    return out;
}

TEST(AccountSummary, NamesAndPublicObjects) {
    struct Case {
        mc::ConnectorAccountSummary account;
        std::size_t position;
        std::string name;
    };
    const std::vector<Case> cases = {
        {saved("a", "x@y", true, {"Label", "pid", "Provider"}), 0, "Label"},
        {saved("a", "x@y", true, {std::nullopt, "pid", "Provider"}), 0, "Provider"},
        {saved("a", "x@y", true), 0, "x@y"},
        {saved("a", "subject:abc", true), 1, "Kling account 2"},
        {saved("a", "0042", true), 0, "Kling account 1"},
        {saved("a", "", true), 0, "Kling account 1"},
        {saved("a", std::nullopt, true), 2, "Kling account 3"},
        {saved("a", std::string(300, 'n'), true), 0, std::string(256, 'n')},
    };
    for (const Case& c : cases) EXPECT_EQ(summary::name(mc::ConnectorId::kling, c.account, c.position), c.name);
    EXPECT_EQ(summary::cut("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");

    const auto statuses = three_connectors();
    EXPECT_EQ(summary::public_account(statuses[0], statuses[0].accounts[0], 0).dump(),
              R"({"account_key":"h1","active":true,"balance_status":"unsupported","connected":true,)"
              R"("connector":"higgsfield","credits":null,"name":"maker@example.com","plan":null,"provider_id":null})");
    const Json off = summary::public_account(statuses[0], statuses[0].accounts[1], 1);
    EXPECT_EQ(off["balance_status"], "disconnected");
    EXPECT_EQ(off["active"], false);
    EXPECT_EQ(off["name"], "Higgsfield account 2");
    EXPECT_EQ(summary::public_account(statuses[1], statuses[1].accounts[0], 0)["provider_id"], std::string(256, 'p'));
}

TEST(AccountSummary, PagesInConnectorOrder) {
    struct Case {
        std::string args;
        std::vector<std::string> keys;
        std::uint64_t total;
    };
    const std::vector<Case> cases = {
        {"{}", {"h1", "h2", "k1", "d1"}, 4},
        {R"({"cursor":2,"limit":1})", {"k1"}, 4},
        {R"({"cursor":9})", {}, 4},
        {R"({"connector":"higgsfield","cursor":1,"limit":50})", {"h2"}, 2},
        {R"({"connector":"artlist"})", {}, 0},
    };
    const auto statuses = three_connectors();
    for (const Case& c : cases) {
        auto args = json::from_text<summary::ReadArgs>(c.args);
        ASSERT_TRUE(args) << c.args;
        auto page = summary::page(statuses, *args);
        ASSERT_TRUE(page) << c.args;
        EXPECT_EQ(keys(page->accounts), c.keys) << c.args;
        EXPECT_EQ(page->total, c.total) << c.args;
    }
    for (const char* bad : {R"({"limit":0})", R"({"limit":51})"}) {
        auto page = summary::page(statuses, *json::from_text<summary::ReadArgs>(bad));
        ASSERT_FALSE(page) << bad;
        EXPECT_EQ(page.error(), "limit must be between 1 and 50");
    }
}

TEST(AccountSummary, BalancesFilledFailedOrTimedOut) {
    const auto statuses = three_connectors();
    const Json higgsfield = summary::public_account(statuses[0], statuses[0].accounts[0], 0);
    auto answering = [](Json balance) -> summary::BalanceRead {
        return [balance](mc::ConnectorId, std::string) -> runtime::Task<std::expected<Json, std::string>> {
            co_return balance;
        };
    };
    auto filled = runtime::block_on(summary::account_balance(
        higgsfield, answering({{"credits", 75.5}, {"plan", std::string(300, 'c')}}), std::chrono::seconds(5)));
    EXPECT_EQ(filled["balance_status"], "available");
    EXPECT_EQ(filled["credits"], 75.5);
    EXPECT_EQ(filled["plan"], std::string(256, 'c'));
    auto no_figure = runtime::block_on(
        summary::account_balance(higgsfield, answering({{"credits", nullptr}, {"plan", nullptr}}),
                                 std::chrono::seconds(5)));
    EXPECT_EQ(no_figure["balance_status"], "available");
    EXPECT_TRUE(no_figure["credits"].is_null());

    summary::BalanceRead failing = [](mc::ConnectorId, std::string) -> runtime::Task<std::expected<Json, std::string>> {
        co_return std::unexpected(std::string("provider down"));
    };
    auto failed = runtime::block_on(summary::account_balance(higgsfield, failing, std::chrono::seconds(5)));
    EXPECT_EQ(failed["balance_status"], "unavailable");
    EXPECT_TRUE(failed["credits"].is_null());
    EXPECT_EQ(failed.dump().find("provider down"), std::string::npos);

    summary::BalanceRead hanging = [](mc::ConnectorId, std::string) -> runtime::Task<std::expected<Json, std::string>> {
        co_await runtime::sleep_for(std::chrono::seconds(3));
        co_return Json{{"credits", 1}};
    };
    auto late = runtime::block_on(summary::account_balance(higgsfield, hanging, std::chrono::milliseconds(20)));
    EXPECT_EQ(late["balance_status"], "unavailable");

    // Connectors without a balance tool and signed-out accounts are not read.
    std::atomic<int> reads{0};
    summary::BalanceRead counting = [&reads](mc::ConnectorId,
                                             std::string) -> runtime::Task<std::expected<Json, std::string>> {
        ++reads;
        co_return Json{{"credits", 1}};
    };
    const Json dreamina = summary::public_account(statuses[2], statuses[2].accounts[0], 0);
    EXPECT_EQ(runtime::block_on(summary::account_balance(dreamina, counting, std::chrono::seconds(5))), dreamina);
    const Json signed_out = summary::public_account(statuses[0], statuses[0].accounts[1], 1);
    EXPECT_EQ(runtime::block_on(summary::account_balance(signed_out, counting, std::chrono::seconds(5))), signed_out);
    EXPECT_EQ(reads.load(), 0);
}

class AccountToolCalls : public ::testing::Test {
protected:
    void SetUp() override {
        AccountServices services;
        services.balance = [](mc::ConnectorId, std::string key) -> runtime::Task<std::expected<Json, std::string>> {
            co_return Json{{"credits", key.size()}, {"plan", "monthly"}};
        };
        set_services_for_tests(services);
        for (mc::ConnectorId id : mc::all_connectors) mc::forget(id);
    }
    void TearDown() override { set_services_for_tests(std::nullopt); }

    std::string sign_in(const std::string& token, const std::string& account) {
        mc::IdentifiedAccount identified;
        identified.credential.client_id = "cid";
        identified.credential.token_endpoint = "http://127.0.0.1:1/token";
        identified.credential.resource = "kling";
        identified.credential.access_token = token;
        identified.credential.account = account;
        auto key = runtime::block_on(mc::store::sign_in(mc::ConnectorId::kling, identified, std::nullopt));
        EXPECT_TRUE(key) << key.error();
        return key.value_or("");
    }
    ToolOutcome call(std::string name, std::string args, ToolCtx ctx = {}) {
        ToolCall c;
        c.name = std::move(name);
        c.args = std::move(args);
        c.app = &app_;
        c.state = state_;
        c.ctx = std::move(ctx);
        return runtime::block_on(dispatch_tool(std::move(c)));
    }
    static std::string error_of(const ToolOutcome& out) {
        EXPECT_TRUE(out.is_error) << out.result;
        return Json::parse(out.result).value("error", std::string());
    }

    test::ScratchDir dir_{"agent-account-tools"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
};

TEST_F(AccountToolCalls, RefusalsComeBeforeAnyWork) {
    struct Case {
        std::string tool;
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"get_account_status", R"({"page":1})", "invalid account query"},
        {"get_account_status", R"({"limit":-1})", "invalid account query"},
        {"get_account_status", R"({"limit":0})", "limit must be between 1 and 50"},
        {"get_account_status", R"({"limit":51})", "limit must be between 1 and 50"},
        {"select_connector_account", R"({"connector":"kling"})", "invalid account selection"},
        {"select_connector_account", R"({"connector":"kling","account_key":"a","x":1})", "invalid account selection"},
        {"select_connector_account", R"({"connector":"kling","account_key":""})",
         "account_key must be a saved account key"},
        {"select_connector_account", Json{{"connector", "kling"}, {"account_key", std::string(129, 'k')}}.dump(),
         "account_key must be a saved account key"},
        {"select_connector_account", R"({"connector":"kling","account_key":"nope"})", "saved account not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(call(c.tool, c.args)), c.error) << c.args;
    EXPECT_TRUE(app_.emitted().empty());

    ToolCtx cancelled;
    cancelled.tool_call_id = "account-call-cancelled";
    cancel_tool_call("account-call-cancelled");
    EXPECT_EQ(error_of(call("get_account_status", "{}", cancelled)), "cancelled by user");
    EXPECT_EQ(error_of(runtime::block_on(execute(&app_, "list_accounts", "{}", {}, AccountServices{}))),
              "unknown account tool");
}

TEST_F(AccountToolCalls, ListsPagesWithBalancesAndSelects) {
    const std::string a = sign_in("token-a", "a@example.com");
    const std::string b = sign_in("token-b", "b@example.com");
    const std::string c = sign_in("token-c", "7777");

    const ToolOutcome all = call("get_account_status", "{}");
    ASSERT_FALSE(all.is_error) << all.result;
    const Json listed = Json::parse(all.result);
    EXPECT_EQ(listed["total_accounts"], 3);
    EXPECT_TRUE(listed["next_cursor"].is_null());
    ASSERT_EQ(listed["accounts"].size(), 3u);
    EXPECT_EQ(listed["accounts"][0]["account_key"], a);
    EXPECT_EQ(listed["accounts"][0]["balance_status"], "available");
    EXPECT_EQ(listed["accounts"][0]["credits"], a.size());
    EXPECT_EQ(listed["accounts"][0]["plan"], "monthly");
    EXPECT_EQ(listed["accounts"][2]["name"], "Kling account 3");

    const Json first_two = Json::parse(call("get_account_status", R"({"connector":"kling","limit":2})").result);
    EXPECT_EQ(first_two["next_cursor"], 2);
    const Json last = Json::parse(call("get_account_status", R"({"cursor":2,"limit":1})").result);
    ASSERT_EQ(last["accounts"].size(), 1u);
    EXPECT_EQ(last["accounts"][0]["account_key"], c);
    EXPECT_TRUE(last["next_cursor"].is_null());

    const ToolOutcome chosen =
        call("select_connector_account", Json{{"connector", "kling"}, {"account_key", b}}.dump());
    ASSERT_FALSE(chosen.is_error) << chosen.result;
    EXPECT_EQ(Json::parse(chosen.result),
              (Json{{"account_key", b}, {"connector", "kling"}, {"name", "b@example.com"}, {"selected", true}}));
    ASSERT_FALSE(app_.emitted().empty());
    EXPECT_EQ(app_.emitted().back().event, "mcp-connector-accounts-changed");
    EXPECT_EQ(app_.emitted().back().payload["active_account"], b);
    const Json after = Json::parse(call("get_account_status", R"({"connector":"kling"})").result);
    EXPECT_EQ(after["accounts"][1]["active"], true);
    EXPECT_EQ(after["accounts"][0]["active"], false);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::account_tools
