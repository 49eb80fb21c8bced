// Saved Dreamina accounts: which profile a call reaches (each through its
// own stdio child, here the SDK peer tests/support/mcp/stdio_peer.mjs that
// reports the profile it was started for), where profiles live, and the
// connector's status.
#include "mcp_connector/dreamina_accounts.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mcp_connector/sessions.hpp"
#include "mcp_connector/stdio.hpp"
#include "mcp_connector/store.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

template <class T>
T dreamina_run(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

std::filesystem::path dreamina_test_node() {
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / "node";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

class DreaminaAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        const auto node = dreamina_test_node();
        ASSERT_FALSE(node.empty()) << "node is not on PATH";
        set_stdio_launch(StdioLaunch{node, {std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/stdio_peer.mjs"}});
        installed_ = true;
        set_dreamina_places({[this] { return std::optional(scratch_.path() / "runtime"); }, [this] { return installed_; }});
        const auto file = store::path(ConnectorId::dreamina).value();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << R"({"active":"a","entries":[
            {"key":"a","credential":{"profile":")" << profile_a_ << R"(","account":"111","connected":true}},
            {"key":"b","credential":{"profile":")" << profile_b_ << R"(","account":"222","connected":true,"legacy":false},
             "info":{"label":"Studio","provider_id":null,"provider_name":null}},
            {"key":"old","credential":{"profile":"tavik","account":"333","connected":true,"legacy":true}},
            {"key":"gone","credential":{"profile":"tavik-gone","account":null,"connected":true}}],
            "legacy_account":"old"})";
    }
    void TearDown() override {
        forget(ConnectorId::dreamina);
        for (const auto& profile : {profile_a_, profile_b_}) {
            const ProfileCredential made{.profile = profile, .account = std::nullopt, .connected = false, .legacy = false};
            if (auto where = dreamina_accounts::location(made)) stdio::forget(*where);
        }
        if (auto places = ProfileLocation::make("tavik", scratch_.path() / "runtime" / "state")) stdio::forget(*places);
        set_dreamina_places({});
        set_stdio_launch(std::nullopt);
    }

    json env_of(std::optional<std::string> key) {
        const AccountScope unscoped;
        auto reply = dreamina_run(account_requests::call(unscoped, std::move(key), "dreamina_env", json::object()));
        EXPECT_TRUE(reply.has_value()) << reply.error();
        return reply ? reply->structured.value_or(json()) : json();
    }

    test::ScratchDir scratch_{"dreamina-accounts"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", scratch_.path().string()};
    // Names of this process only, so parallel runs keep their children apart.
    std::string profile_a_ = "tavik-a" + std::to_string(::getpid());
    std::string profile_b_ = "tavik-b" + std::to_string(::getpid());
    bool installed_ = true;
};

TEST_F(DreaminaAccounts, CallsReachTheChosenAccountsOwnProfile) {
    const auto shared = (scratch_.path() / "tavik" / "mcp-connectors" / "dreamina-cli").string();
    // Nothing named: the active account.
    const json active = env_of(std::nullopt);
    EXPECT_EQ(active.value("profile", ""), profile_a_);
    EXPECT_EQ(active.value("state", ""), shared);
    EXPECT_EQ(env_of("b").value("profile", ""), profile_b_);
    // The adopted sign-in lives in the runtime's own state folder.
    const json legacy = env_of("old");
    EXPECT_EQ(legacy.value("profile", ""), "tavik");
    EXPECT_EQ(legacy.value("state", ""), (scratch_.path() / "runtime" / "state").string());

    const AccountScope unscoped;
    EXPECT_EQ(dreamina_run(account_requests::call(unscoped, "gone", "dreamina_env", json::object())).error(),
              "Dreamina account is not connected");
    EXPECT_EQ(dreamina_run(account_requests::call(unscoped, "nobody", "dreamina_env", json::object())).error(),
              "Dreamina account is not connected");

    const auto listed = dreamina_run(tools(unscoped, ConnectorId::dreamina));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ(listed->front().name, "dreamina_echo");
}

TEST_F(DreaminaAccounts, StatusListsEveryAccountAndNeedsTheTool) {
    auto status = dreamina_run(status_of(ConnectorId::dreamina));
    EXPECT_TRUE(status.connected);
    EXPECT_FALSE(status.setup_required);
    EXPECT_EQ(status.account, "111");
    EXPECT_EQ(status.active_account, "a");
    ASSERT_EQ(status.accounts.size(), 4U);
    EXPECT_EQ(status.accounts[1].info.label, "Studio");
    EXPECT_FALSE(status.accounts[3].connected);  // signed in, but no identity reported
    EXPECT_EQ(status.detail, std::nullopt);

    installed_ = false;
    status = dreamina_run(status_of(ConnectorId::dreamina));
    EXPECT_FALSE(status.connected);
    EXPECT_TRUE(status.setup_required);
    EXPECT_EQ(status.accounts.size(), 4U);

    // Without a runtime folder the adopted profile has no place.
    set_dreamina_places({});
    const ProfileCredential legacy{.profile = "tavik", .account = "333", .connected = true, .legacy = true};
    EXPECT_EQ(dreamina_accounts::location(legacy).error(), "no Dreamina state directory");
    const ProfileCredential bad{.profile = "-x", .account = std::nullopt, .connected = false, .legacy = false};
    EXPECT_EQ(dreamina_accounts::location(bad).error(), "invalid Dreamina account profile");
}

TEST(DreaminaAccountFrom, OnlyADigitStringIsAnIdentity) {
    const std::string none = "Dreamina did not report its account identity";
    struct Case {
        ToolReply reply;
        std::expected<std::string, std::string> identity;
    };
    const Case cases[] = {
        {{.text = "", .structured = json{{"account", "4711"}}, .is_error = false}, "4711"},
        {{.text = "", .structured = json{{"account", "47a1"}}, .is_error = false}, std::unexpected(none)},
        {{.text = "", .structured = json{{"account", ""}}, .is_error = false}, std::unexpected(none)},
        {{.text = "", .structured = json{{"account", 4711}}, .is_error = false}, std::unexpected(none)},
        {{.text = "", .structured = std::nullopt, .is_error = false}, std::unexpected(none)},
        {{.text = "Dreamina is not connected", .structured = json{{"account", "1"}}, .is_error = true},
         std::unexpected(std::string("Dreamina is not connected"))},
    };
    for (const auto& one : cases) EXPECT_EQ(dreamina_accounts::account_from(one.reply), one.identity) << one.reply.text;
}

TEST(DreaminaProfileCredential, ReadsTheOlderFormAndWritesAllFourKeys) {
    const auto read = tavik::json::from_value<ProfileCredential>(
        tavik::json::parse_value(R"({"profile":"tavik","connected":false,"extra":1})").value());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (ProfileCredential{.profile = "tavik", .account = std::nullopt, .connected = false, .legacy = false}));
    EXPECT_EQ(tavik::json::to_text(*read).value(), R"({"profile":"tavik","account":null,"connected":false,"legacy":false})");
    EXPECT_FALSE(tavik::json::from_value<ProfileCredential>(tavik::json::parse_value(R"({"profile":"tavik"})").value()));
}

}  // namespace
}  // namespace tavik::mcp_connector
