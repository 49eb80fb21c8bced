#pragma once
// The server commands as the page calls them: a dispatcher with one
// module's commands, a fake shell with the product-server client pointed at
// the stand-in, and private configuration and data folders.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::testing {

class ServerCommandFixture : public ::testing::Test {
public:
    using Register = Result<void> (*)(ipc::CommandDispatcher&);

    void start(Register register_commands) {
        server::identity_cache::clear();
        ASSERT_TRUE(register_commands(dispatcher_));
        auto client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url() + "//", ""});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        ASSERT_TRUE(app_.managed().manage(client_));
    }
    void TearDown() override { server::identity_cache::clear(); }

    // The client holds `token`, which the stand-in knows as `account`.
    void sign_in(const std::string& token = "tok-a", const std::string& account = "acct-a") {
        stand_in_.add_account(token, account);
        client_->set_access_token(token);
    }

    // "json:<value>" or "error:<text>", as the page receives it.
    std::string call(std::string command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string answered(const nlohmann::json& value) { return "json:" + value.dump(); }
    static std::string error(const std::string& text) { return "error:" + nlohmann::json(text).dump(); }

    std::vector<test::HttpRequest> requests(std::string_view method, std::string_view path) const {
        return stand_in_.recorded(method, path);
    }

    test::ScratchDir scratch_{"server-commands"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    test::ProductServerStandIn stand_in_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<server::TavikServerClient> client_;
};

}  // namespace tavik::commands::testing
