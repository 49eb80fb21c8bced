// The Dreamina accounts against the real `tavik-app --dreamina-mcp-stdio`
// children, one per profile, each running the stand-in Dreamina tool
// (tests/support/dreamina/dreamina-canvas) that answers from fixture files
// and logs every run with its profile and state folder.
#include "mcp_connector/dreamina_accounts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dreamina_mcp/dreamina_account.hpp"
#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/dreamina_login.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/stdio.hpp"
#include "mcp_connector/store.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mcp_connector {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;

// The application beside this test program in the build folder.
fs::path built_tavik_app() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().parent_path() / "src" / "tavik-app";
}

// One logged run of the stand-in tool.
struct ToolRun {
    std::string name;
    std::optional<std::string> profile;
    std::string state_dir;
};

class DreaminaAppStdio : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(app_.c_str(), X_OK), 0) << app_ << " is not built (build the tavik-app target)";
        fs::create_directories(fixtures_);
        const fs::path bin = scratch_.path() / "bin";
        fs::create_directories(bin);
        {
            // The "browser" only notes the address it was given.
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (scratch_.path() / "opened").string() << "'\n";
        }
        ::chmod((bin / "xdg-open").c_str(), 0755);
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        set_stdio_launch(StdioLaunch{app_, {std::string(kDreaminaStdioArgument)}});
        set_dreamina_places({[this] { return std::optional(scratch_.path() / "runtime"); }, [] { return true; }});
        dreamina_accounts::set_identity_retry_wait(std::chrono::milliseconds(10));
        answer("version", {{"distribution", "global"}});
    }
    void TearDown() override {
        dreamina_accounts::cancel();
        forget(ConnectorId::dreamina);
        if (auto saved = runtime::block_on(store::accounts_for<ProfileCredential>(ConnectorId::dreamina))) {
            for (const auto& entry : saved->entries) {
                if (auto where = dreamina_accounts::location(entry.credential)) stdio::forget(*where);
            }
        }
        const ProfileCredential legacy{.profile = "tavik", .account = std::nullopt, .connected = false, .legacy = true};
        if (auto where = dreamina_accounts::location(legacy)) stdio::forget(*where);
        set_dreamina_places({});
        set_stdio_launch(std::nullopt);
        dreamina_accounts::set_identity_retry_wait(std::chrono::milliseconds(300));
    }

    // The tool's answer to `name`: `data` in a success envelope, for its
    // `run`-th call only when `run` is given.
    void answer(const std::string& name, const json& data, std::optional<int> run = std::nullopt) {
        const std::string file = name + ".stdout" + (run ? "." + std::to_string(*run) : "");
        write_text(fixtures_ / file, json{{"ok", true}, {"data", data}}.dump());
    }
    void refuse(const std::string& name, const std::string& code, const std::string& message, int run) {
        write_text(fixtures_ / (name + ".stdout." + std::to_string(run)),
                   json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}}.dump());
    }
    std::vector<ToolRun> runs() {
        std::vector<ToolRun> found;
        if (!fs::exists(fixtures_ / "calls.log")) return found;
        std::istringstream lines(read_text(fixtures_ / "calls.log"));
        for (std::string line; std::getline(lines, line);) {
            const json run = json::parse(line);
            found.push_back({run["name"], run["profile"].is_string() ? std::optional(run["profile"].get<std::string>())
                                                                      : std::nullopt,
                             run["state_dir"].is_string() ? run["state_dir"].get<std::string>() : ""});
        }
        return found;
    }
    std::vector<ToolRun> runs_named(const std::string& name) {
        std::vector<ToolRun> found;
        for (auto& run : runs()) {
            if (run.name == name) found.push_back(std::move(run));
        }
        return found;
    }
    Accounts<ProfileCredential> saved() {
        auto accounts = runtime::block_on(store::accounts_for<ProfileCredential>(ConnectorId::dreamina));
        EXPECT_TRUE(accounts) << accounts.error();
        return accounts ? *accounts : Accounts<ProfileCredential>{};
    }

    test::ScratchDir scratch_{"dreamina-app-stdio"};
    fs::path app_ = built_tavik_app();
    fs::path fixtures_ = scratch_.path() / "fixtures";
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    std::optional<test::ScopedEnv> path_;
};

const json kSignedIn = {{"distribution", "global"}, {"loggedIn", true}};
const json kSignedOut = {{"distribution", "global"}, {"loggedIn", false}};

TEST_F(DreaminaAppStdio, ADeviceCodeSignInGoesFromPendingToAConnectedAccountOfItsOwnProfile) {
    // The older sign-in is looked at first and found signed out.
    answer("status", kSignedOut, 1);
    answer("status", kSignedIn);
    answer("account", {{"userId", 777}});
    const std::string site(dreamina::kSignInOrigin);
    answer("login", {{"distribution", "global"},
                     {"challenge", {{"verificationUri", site + "/device"}, {"userCode", "WXYZ"}, {"deviceCode", "dev-7"},
                                    {"pollSeconds", 3}}}});
    refuse("wait", "cli.login_wait_timeout", "still waiting", 1);
    answer("wait", {{"state", {{"loggedIn", true}}}}, 2);

    const auto challenge = runtime::block_on(dreamina_accounts::start(std::nullopt));
    ASSERT_TRUE(challenge) << challenge.error();
    EXPECT_EQ(challenge->user_code, "WXYZ");
    EXPECT_EQ(challenge->verification_uri, site + "/device");
    EXPECT_EQ(challenge->poll_interval, 3u);
    // The browser is started in the background.
    const fs::path opened = scratch_.path() / "opened";
    for (int i = 0; i < 3000 && read_text(opened).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_text(opened), site + "/device");
    EXPECT_EQ(saved().legacy_account, "legacy");
    EXPECT_TRUE(saved().entries.empty()) << "a signed-out older sign-in is no account";

    const auto waiting = runtime::block_on(dreamina_accounts::poll());
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_EQ(waiting->state, "pending");
    EXPECT_EQ(waiting->status, std::nullopt);

    const auto done = runtime::block_on(dreamina_accounts::poll());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->state, "connected");
    ASSERT_TRUE(done->status.has_value());
    EXPECT_TRUE(done->status->connected);
    EXPECT_EQ(done->status->account, "777");

    const auto accounts = saved();
    ASSERT_EQ(accounts.entries.size(), 1u);
    const auto& credential = accounts.entries[0].credential;
    EXPECT_TRUE(credential.profile.starts_with("tavik-")) << credential.profile;
    EXPECT_FALSE(credential.legacy);
    EXPECT_TRUE(credential.connected);
    EXPECT_EQ(accounts.active, accounts.entries[0].key);

    // The older sign-in was asked in its own profile; the new one's login,
    // wait and identity all ran in the new profile, under the connector's
    // own folder.
    const auto status_runs = runs_named("status");
    ASSERT_GE(status_runs.size(), 2u);
    EXPECT_EQ(status_runs[0].profile, "tavik");
    EXPECT_EQ(status_runs[0].state_dir, (scratch_.path() / "runtime" / "state").string());
    for (const std::string name : {"login", "wait", "account"}) {
        const auto named = runs_named(name);
        ASSERT_FALSE(named.empty()) << name;
        for (const auto& run : named) {
            EXPECT_EQ(run.profile, credential.profile) << name;
            EXPECT_EQ(run.state_dir, (scratch_.path() / "config" / "tavik" / "mcp-connectors" / "dreamina-cli").string())
                << name;
        }
    }
    EXPECT_EQ(runtime::block_on(dreamina_accounts::poll()).error(), "Dreamina sign-in was not started");
}

TEST_F(DreaminaAppStdio, AnOlderSignInIsAdoptedOnceThenSignedOutInItsProfile) {
    answer("status", kSignedIn);
    answer("account", {{"userId", 555}});
    ASSERT_TRUE(runtime::block_on(dreamina_accounts::ensure_legacy()));
    auto accounts = saved();
    ASSERT_EQ(accounts.entries.size(), 1u);
    EXPECT_EQ(accounts.entries[0].key, "legacy");
    EXPECT_EQ(accounts.active, "legacy");
    EXPECT_EQ(accounts.entries[0].credential,
              (ProfileCredential{.profile = "tavik", .account = "555", .connected = true, .legacy = true}));
    const auto asked = runs().size();
    ASSERT_TRUE(runtime::block_on(dreamina_accounts::ensure_legacy()));
    EXPECT_EQ(runs().size(), asked) << "the adoption is looked for only while no accounts file exists";

    answer("logout", json::object());
    ASSERT_TRUE(runtime::block_on(dreamina_accounts::disconnect("legacy")));
    const auto logouts = runs_named("logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].profile, "tavik");
    EXPECT_EQ(logouts[0].state_dir, (scratch_.path() / "runtime" / "state").string());
    accounts = saved();
    ASSERT_EQ(accounts.entries.size(), 1u);
    EXPECT_FALSE(accounts.entries[0].credential.connected);
    EXPECT_EQ(accounts.entries[0].credential.account, "555") << "a signed-out account keeps its identity";
    EXPECT_EQ(runtime::block_on(dreamina_accounts::disconnect("legacy")).error(),
              std::string(dreamina_accounts::kNotConnected));
    EXPECT_EQ(runs_named("logout").size(), 1u);
}

TEST_F(DreaminaAppStdio, TwoProfilesAreServedAtOnceEachByItsOwnChild) {
    const auto file = store::path(ConnectorId::dreamina).value();
    fs::create_directories(file.parent_path());
    const std::string a = "tavik-a" + std::to_string(::getpid());
    const std::string b = "tavik-b" + std::to_string(::getpid());
    std::ofstream(file) << R"({"active":"a","entries":[
        {"key":"a","credential":{"profile":")" << a << R"(","account":"111","connected":true}},
        {"key":"b","credential":{"profile":")" << b << R"(","account":"222","connected":true}}],
        "legacy_account":null})";
    answer("list", {{"items", json::array({{{"model", "m"}, {"modes", json::array({{{"name", "t2i"}}})}}})}});
    // Slow enough that the second call arrives while the first is running.
    write_text(fixtures_ / "list.sleep", "1");

    const AccountScope unscoped;
    const json arguments = {{"type", "image"}};
    auto first = asio::co_spawn(runtime::async_pool(),
                                account_requests::call(unscoped, std::string("a"), "dreamina_models_explore", arguments),
                                asio::use_future);
    auto second = asio::co_spawn(runtime::async_pool(),
                                 account_requests::call(unscoped, std::string("b"), "dreamina_models_explore", arguments),
                                 asio::use_future);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    for (auto reply : {first.get(), second.get()}) {
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_FALSE(reply->is_error) << reply->text;
        ASSERT_TRUE(reply->structured.has_value());
        EXPECT_EQ((*reply->structured)["items"][0]["id"], "t2i/m");
    }
    std::vector<std::string> profiles;
    for (const auto& run : runs_named("list")) profiles.push_back(run.profile.value_or(""));
    std::sort(profiles.begin(), profiles.end());
    EXPECT_EQ(profiles, (std::vector<std::string>{a, b}));

    const auto where_a = dreamina_accounts::location({.profile = a, .account = "111", .connected = true, .legacy = false});
    const auto where_b = dreamina_accounts::location({.profile = b, .account = "222", .connected = true, .legacy = false});
    ASSERT_TRUE(where_a && where_b);
    const auto slot_a = runtime::block_on(stdio::client(*where_a));
    const auto slot_b = runtime::block_on(stdio::client(*where_b));
    ASSERT_TRUE(slot_a->client && slot_b->client) << "each profile keeps its child between calls";
    EXPECT_NE(slot_a->client->pid(), slot_b->client->pid());
}

}  // namespace
}  // namespace tavik::mcp_connector
