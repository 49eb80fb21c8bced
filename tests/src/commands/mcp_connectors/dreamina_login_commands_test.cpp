// Dreamina's device-code sign-in through the "mcp_connector_" commands:
// each profile's stdio child is the SDK peer tests/support/mcp/stdio_peer.mjs
// playing the Dreamina server's account tools, scripted by files in the
// profiles' state folder; a stand-in `xdg-open` records what the browser
// was asked to open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "commands/mcp_connectors/mcp_connectors.hpp"
#include "ipc/dispatch.hpp"
#include "mcp_connector/dreamina_login.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/stdio.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::mcp_connectors {
namespace {

using json = nlohmann::json;
namespace mc = tavik::mcp_connector;

std::string dreamina_login_read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DreaminaLoginCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
        std::optional<std::filesystem::path> node;
        std::stringstream path(std::getenv("PATH"));
        for (std::string folder; std::getline(path, folder, ':');) {
            if (!folder.empty() && ::access((std::filesystem::path(folder) / "node").c_str(), X_OK) == 0) {
                node = std::filesystem::path(folder) / "node";
                break;
            }
        }
        ASSERT_TRUE(node) << "node is not on PATH";
        mc::set_stdio_launch(mc::StdioLaunch{*node, {std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/stdio_peer.mjs"}});
        mc::set_dreamina_places({[this] { return std::optional(dir_.path() / "runtime"); }, [] { return true; }});
        mc::dreamina_accounts::set_identity_retry_wait(std::chrono::milliseconds(20));
        std::filesystem::create_directories(profiles_);
        std::filesystem::create_directories(dir_.path() / "runtime" / "state");
        const auto bin = dir_.path() / "bin";
        std::filesystem::create_directories(bin);
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_.path() / "opened").string() << "'\n";
        }
        ::chmod((bin / "xdg-open").c_str(), 0755);
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    void TearDown() override {
        mc::dreamina_accounts::cancel();
        mc::forget(mc::ConnectorId::dreamina);
        for (const auto& entry : std::filesystem::directory_iterator(profiles_)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".account")) continue;
            if (auto where = mc::ProfileLocation::make(name.substr(0, name.size() - 8), profiles_)) mc::stdio::forget(*where);
        }
        if (auto legacy = mc::ProfileLocation::make("tavik", dir_.path() / "runtime" / "state")) mc::stdio::forget(*legacy);
        mc::set_dreamina_places({});
        mc::set_stdio_launch(std::nullopt);
    }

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
    void script(const std::string& name, const std::string& value) { std::ofstream(profiles_ / name) << value; }
    json dreamina_status() { return ok("mcp_connector_status", json::object())[4]; }
    std::size_t changes() const {
        std::size_t count = 0;
        for (const auto& emitted : app_.emitted()) count += emitted.event == "mcp-connector-accounts-changed";
        return count;
    }

    test::ScratchDir dir_{"dreamina-login-commands"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    std::optional<test::ScopedEnv> path_;
    std::filesystem::path profiles_ = dir_.path() / "config" / "tavik" / "mcp-connectors" / "dreamina-cli";
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(DreaminaLoginCommands, AdoptsTheOlderSignInThenSignsInCallsAndSignsOut) {
    std::ofstream(dir_.path() / "runtime" / "state" / "tavik.account") << "777";

    const json challenge = ok("mcp_connector_login_start", {{"id", "dreamina"}, {"locale", "en"}});
    EXPECT_EQ(challenge["user_code"], "AB12");
    EXPECT_EQ(challenge["poll_interval"], 5);
    const std::string uri = challenge["verification_uri"];
    EXPECT_TRUE(uri.starts_with("https://dreamina.test/device?profile=tavik-")) << uri;
    // The browser is started without waiting for it.
    for (int waited = 0; dreamina_login_read(dir_.path() / "opened").empty() && waited < 1000; ++waited) ::usleep(10000);
    EXPECT_EQ(dreamina_login_read(dir_.path() / "opened"), uri);
    const std::string profile = uri.substr(uri.find('=') + 1);

    // The older sign-in became the account "legacy" on first use.
    json status = dreamina_status();
    ASSERT_EQ(status["accounts"].size(), 1u);
    EXPECT_EQ(status["accounts"][0]["key"], "legacy");
    EXPECT_EQ(status["account"], "777");

    // Without "state" the sign-in is still pending.
    EXPECT_EQ(ok("mcp_connector_login_poll", {{"id", "dreamina"}}), (json{{"state", "pending"}, {"status", nullptr}}));
    script("poll_state", "connected");
    script("next_account", "4242");
    const std::size_t before = changes();
    const json polled = ok("mcp_connector_login_poll", {{"id", "dreamina"}});
    EXPECT_EQ(polled["state"], "connected");
    EXPECT_EQ(polled["status"]["account"], "4242");
    EXPECT_EQ(polled["status"]["accounts"].size(), 2u);
    EXPECT_EQ(changes(), before + 1);
    EXPECT_EQ(failure("mcp_connector_login_poll", {{"id", "dreamina"}}), "Dreamina sign-in was not started");

    // Calls reach the new account's own profile.
    const json env = ok("mcp_connector_call", {{"name", "dreamina_env"}, {"arguments", json::object()}});
    EXPECT_EQ(env["structured"]["profile"], profile);

    const std::string key = polled["status"]["active_account"];
    // Only the user's label changes for a local profile.
    EXPECT_EQ(ok("mcp_connector_account_info", {{"id", "dreamina"}, {"accountKey", key}, {"label", " Studio "}}),
              (json{{"label", "Studio"}, {"provider_id", nullptr}, {"provider_name", nullptr}}));
    EXPECT_EQ(failure("mcp_connector_account_info", {{"id", "dreamina"}, {"accountKey", "nobody"}}),
              "saved account not found");
    EXPECT_EQ(failure("mcp_connector_account_remove", {{"id", "dreamina"}, {"accountKey", key}}),
              "disconnect this account before removing it");
    ok("mcp_connector_logout", {{"id", "dreamina"}});
    status = dreamina_status();
    EXPECT_EQ(status["active_account"], "legacy");
    EXPECT_FALSE(status["accounts"][1]["connected"].get<bool>());
    EXPECT_FALSE(std::filesystem::exists(profiles_ / (profile + ".account")));
    ok("mcp_connector_account_remove", {{"id", "dreamina"}, {"accountKey", key}});
    EXPECT_EQ(dreamina_status()["accounts"].size(), 1u);
}

TEST_F(DreaminaLoginCommands, PendingSignInsAreReplacedCancelledAndExpired) {
    EXPECT_EQ(failure("mcp_connector_login_start", {{"id", "kling"}}), "Kling does not use device-code login");
    EXPECT_EQ(failure("mcp_connector_login_poll", {{"id", "runway"}}), "Runway does not use device-code login");
    EXPECT_EQ(failure("mcp_connector_login_start", {{"id", "dreamina"}, {"accountKey", "nobody"}}),
              "saved Dreamina account not found");
    EXPECT_EQ(failure("mcp_connector_login_poll", {{"id", "dreamina"}}), "Dreamina sign-in was not started");
    // No older sign-in: the file records that it was looked at, no entry.
    EXPECT_EQ(dreamina_status()["accounts"].size(), 0u);

    const std::string first = ok("mcp_connector_login_start", {{"id", "dreamina"}})["verification_uri"];
    const std::string second = ok("mcp_connector_login_start", {{"id", "dreamina"}})["verification_uri"];
    EXPECT_NE(first, second);
    EXPECT_EQ(ok("mcp_connector_login_cancel", {{"id", "dreamina"}}), json(true));
    EXPECT_EQ(ok("mcp_connector_login_cancel", {{"id", "dreamina"}}), json(false));
    EXPECT_EQ(failure("mcp_connector_login_poll", {{"id", "dreamina"}}), "Dreamina sign-in was not started");

    ok("mcp_connector_login_start", {{"id", "dreamina"}});
    script("poll_state", "expired");
    EXPECT_EQ(ok("mcp_connector_login_poll", {{"id", "dreamina"}})["state"], "expired");
    EXPECT_EQ(failure("mcp_connector_login_poll", {{"id", "dreamina"}}), "Dreamina sign-in was not started");

    // A sign-in whose identity never shows is kept for a later poll.
    ok("mcp_connector_login_start", {{"id", "dreamina"}});
    script("poll_state", "connected");
    script("next_account", "not-digits");
    EXPECT_EQ(failure("mcp_connector_login_poll", {{"id", "dreamina"}}), "Dreamina account is not ready after sign-in");
    script("next_account", "99");
    EXPECT_EQ(ok("mcp_connector_login_poll", {{"id", "dreamina"}})["status"]["account"], "99");
}

}  // namespace
}  // namespace tavik::commands::mcp_connectors
