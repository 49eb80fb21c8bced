// The "mcp_connector_" commands through a dispatcher, against the MCP SDK's
// own server on 127.0.0.1 (tests/support/mcp/http_peer.mjs) standing in
// for Kling: status, tools, calls on a chosen account, job ids bound to
// the account that started them, and the account changes with their events.
#include "commands/mcp_connectors/mcp_connectors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/pending_logins.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/spawned_program.hpp"

namespace tavik::commands::mcp_connectors {
namespace {

using json = nlohmann::json;
namespace mc = tavik::mcp_connector;

class McpConnectorCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
        mc::forget(mc::ConnectorId::kling);
    }
    void TearDown() override {
        mc::forget(mc::ConnectorId::kling);
        mc::set_connector_settings(std::nullopt);
        if (pid_ > 0) test::stop_program(pid_);
    }

    // The SDK server accepting these bearer tokens, configured as Kling's
    // endpoint.
    void start_peer(const std::string& tokens, const std::string& tools = "") {
        const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/http_peer.mjs";
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_ = test::spawn_program({"node", script, tokens, tools}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid_, 0) << "node is not on PATH";
        std::FILE* out = ::fdopen(fds[0], "r");
        char line[32] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        std::fclose(out);
        ASSERT_TRUE(read) << "the MCP peer did not start (scripts/setup installs its SDK)";
        mc::ConnectorSettings settings;
        settings.endpoints[3] = "http://127.0.0.1:" + std::string(line, std::strcspn(line, "\n")) + "/mcp";
        // The same peer stands in for Higgsfield and Runway where a test
        // signs in there.
        settings.endpoints[0] = settings.endpoints[3];
        settings.endpoints[2] = settings.endpoints[3];
        mc::set_connector_settings(settings);
    }

    std::string sign_in(const std::string& token, const std::string& account,
                        mc::ConnectorId connector = mc::ConnectorId::kling) {
        mc::IdentifiedAccount identified;
        identified.credential.client_id = "cid";
        identified.credential.token_endpoint = "http://127.0.0.1:1/token";
        identified.credential.resource = "kling";
        identified.credential.access_token = token;
        identified.credential.account = account;
        auto key = runtime::block_on(mc::store::sign_in(connector, identified, std::nullopt));
        EXPECT_TRUE(key) << key.error();
        return key.value_or("");
    }

    // "json:…" or "error:…" as the page would receive it.
    std::string invoke(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(body), "main", &app_,
                                                                recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json ok(std::string command, json body) {
        const std::string shown = invoke(command, std::move(body));
        EXPECT_TRUE(shown.starts_with("json:")) << command << ": " << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }
    std::string failure(std::string command, json body) {
        const std::string shown = invoke(command, std::move(body));
        EXPECT_TRUE(shown.starts_with("error:")) << command << ": " << shown;
        return shown.starts_with("error:") ? json::parse(shown.substr(6)).get<std::string>() : std::string();
    }
    std::vector<json> events() const {
        std::vector<json> payloads;
        for (const auto& emitted : app_.emitted()) {
            if (emitted.event == "mcp-connector-accounts-changed") payloads.push_back(emitted.payload);
        }
        return payloads;
    }

    test::ScratchDir dir_{"mcp-connector-commands"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    pid_t pid_ = -1;
};

TEST_F(McpConnectorCommands, StatusListsSixConnectorsAndToolsOfAnUnconnectedOneAreEmpty) {
    const json statuses = ok("mcp_connector_status", json::object());
    ASSERT_EQ(statuses.size(), 6u);
    std::vector<std::string> ids;
    for (const auto& status : statuses) ids.push_back(status["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"higgsfield", "magnific", "runway", "kling", "dreamina", "artlist"}));
    EXPECT_EQ(statuses[3], (json{{"id", "kling"},
                                 {"label", "Kling"},
                                 {"connected", false},
                                 {"setup_required", false},
                                 {"account", nullptr},
                                 {"accounts", json::array()},
                                 {"active_account", nullptr},
                                 {"detail", nullptr}}));
    EXPECT_EQ(ok("mcp_connector_tools", {{"id", "runway"}}), json::array());
    EXPECT_TRUE(invoke("mcp_connector_tools", {{"id", "nope"}}).starts_with("error:"));
    EXPECT_EQ(ok("mcp_connector_login_cancel", {{"id", "kling"}}), false);
    auto pending = mc::begin_login(mc::ConnectorId::kling);
    EXPECT_EQ(ok("mcp_connector_login_cancel", {{"id", "kling"}}), true);
    EXPECT_TRUE(pending.second.cancelled());
}

TEST_F(McpConnectorCommands, ToolsAndCallsReachTheProviderOnTheChosenAccount) {
    start_peer("token-a,token-b");
    const std::string a = sign_in("token-a", "a@example.com");
    const std::string b = sign_in("token-b", "b@example.com");
    const json listed = ok("mcp_connector_tools", {{"id", "kling"}});
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["name"], "kling_echo");
    EXPECT_EQ(listed[0]["description"], "[Kling] Says the text back");

    EXPECT_EQ(ok("mcp_connector_call", {{"name", "kling_echo"}, {"arguments", {{"text", "hi"}}}}),
              (json{{"text", "hi\n{\"said\":\"hi\"}"}, {"is_error", false}, {"structured", {{"said", "hi"}}}}));
    // A tool that reports failure is a reply, landed or not.
    const json refused = ok("mcp_connector_call", {{"name", "kling_refuse"}, {"arguments", json::object()}, {"land", true}});
    EXPECT_EQ(refused["is_error"], true);
    EXPECT_EQ(refused["text"], "no credits");
    EXPECT_EQ(failure("mcp_connector_call", {{"name", "nobody_echo"}, {"arguments", json::object()}}),
              "not a connector tool: nobody_echo");

    // The active account is b (the latest sign-in); a names itself.
    const auto bearer_of = [&](json body) { return ok("mcp_connector_call", std::move(body))["structured"]["bearer"]; };
    EXPECT_EQ(bearer_of({{"name", "kling_get_result"}, {"arguments", {{"jobId", "1"}}}}), "token-b");
    EXPECT_EQ(bearer_of({{"name", "kling_get_result"}, {"arguments", {{"jobId", "1"}}}, {"accountKey", a}}),
              "token-a");
    // A job id bound to a wins over the caller's key and reaches the
    // provider bare.
    const json bound = ok("mcp_connector_call", {{"name", "kling_get_result"},
                                                 {"arguments", {{"jobId", "tavik-account:" + a + ":12:3"}}},
                                                 {"accountKey", b}});
    EXPECT_EQ(bound["structured"], (json{{"jobId", "12:3"}, {"bearer", "token-a"}}));
    // Without a second colon nothing is bound: the value goes on as it is.
    const json unbound = ok("mcp_connector_call", {{"name", "kling_get_result"},
                                                   {"arguments", {{"jobId", "tavik-account:" + a}}}});
    EXPECT_EQ(unbound["structured"], (json{{"jobId", "tavik-account:" + a}, {"bearer", "token-b"}}));
    EXPECT_EQ(failure("mcp_connector_call",
                      {{"name", "kling_echo"}, {"arguments", {{"text", "x"}}}, {"accountKey", "missing"}}),
              "Kling account is not connected");
}

TEST_F(McpConnectorCommands, AccountChangesAnswerAndAnnounceInRevisionOrder) {
    const std::string a = sign_in("token-a", "a@example.com");
    const std::string b = sign_in("token-b", "b@example.com");

    const json selected = ok("mcp_connector_account_select", {{"id", "kling"}, {"accountKey", a}});
    EXPECT_EQ(selected["active_account"], a);
    EXPECT_EQ(selected["account"], "a@example.com");
    const std::uint64_t first = selected["selection_revision"];
    EXPECT_EQ(failure("mcp_connector_account_select", {{"id", "kling"}, {"accountKey", "nope"}}),
              "saved account not found");
    EXPECT_EQ(failure("mcp_connector_account_remove", {{"id", "kling"}, {"accountKey", b}}),
              "disconnect this account before removing it");

    const json named = ok("mcp_connector_account_info", {{"id", "kling"}, {"accountKey", b}, {"label", "  Work  "}});
    EXPECT_EQ(named, (json{{"label", "Work"}, {"provider_id", "b@example.com"}, {"provider_name", nullptr}}));
    EXPECT_EQ(failure("mcp_connector_account_info", {{"id", "kling"}, {"accountKey", b}, {"label", std::string(81, 'x')}}),
              "account name must be at most 80 characters");

    EXPECT_EQ(invoke("mcp_connector_logout", {{"id", "kling"}, {"accountKey", b}}), "json:null");
    EXPECT_EQ(invoke("mcp_connector_account_remove", {{"id", "kling"}, {"accountKey", b}}), "json:null");
    // Signing out the selected account without naming it.
    EXPECT_EQ(invoke("mcp_connector_logout", {{"id", "kling"}}), "json:null");
    auto pending = mc::begin_login(mc::ConnectorId::kling);
    EXPECT_EQ(failure("mcp_connector_logout", {{"id", "kling"}}), "Kling account is not connected");
    EXPECT_TRUE(pending.second.cancelled());

    const auto sent = events();
    ASSERT_EQ(sent.size(), 5u);  // select, label, sign-out, removal, sign-out
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["selection_revision"], first + i);
        EXPECT_EQ(sent[i]["id"], "kling");
    }
    EXPECT_EQ(sent[0], selected);
    EXPECT_EQ(sent.back()["connected"], false);
    ASSERT_EQ(sent.back()["accounts"].size(), 1u);
    EXPECT_EQ(sent.back()["accounts"][0]["connected"], false);
}

TEST_F(McpConnectorCommands, BalancesAreReadWithEachProvidersOwnTool) {
    start_peer("k-token,h-token,r-token", "balances");
    sign_in("k-token", "k@example.com");
    sign_in("h-token", "h@example.com", mc::ConnectorId::higgsfield);
    sign_in("r-token", "r@example.com", mc::ConnectorId::runway);
    // The answer keeps its declared order and writes credits as a float.
    EXPECT_EQ(invoke("mcp_connector_balance", {{"id", "kling"}}), R"(json:{"id":"kling","credits":12.0,"plan":null})");
    EXPECT_EQ(ok("mcp_connector_balance", {{"id", "higgsfield"}}),
              (json{{"id", "higgsfield"}, {"credits", 75.0}, {"plan", "creator"}}));
    EXPECT_EQ(ok("mcp_connector_balance", {{"id", "runway"}}), (json{{"id", "runway"}, {"credits", 40.0}, {"plan", nullptr}}));
    EXPECT_EQ(failure("mcp_connector_balance", {{"id", "dreamina"}}), "Dreamina does not report a credit balance");
    EXPECT_EQ(failure("mcp_connector_balance", {{"id", "artlist"}}), "Artlist account is not connected");
    EXPECT_EQ(failure("mcp_connector_balance", {{"id", "kling"}, {"accountKey", "nobody"}}),
              "Kling account is not connected");
}

}  // namespace
}  // namespace tavik::commands::mcp_connectors
