#include "commands/server/config_commands.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands {
namespace {

using nlohmann::json;

class ServerConfigCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto client = tavik::server::TavikServerClient::create(tavik::server::ServerConfig{});
        ASSERT_TRUE(client);
        client_ = std::make_shared<tavik::server::TavikServerClient>(std::move(*client));
        app_.managed().manage(client_);
        ASSERT_TRUE(register_server_config_commands(dispatcher_));
        path_ = *tavik::server::config_path();
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string call(const std::string& command, const json& args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }

    std::shared_ptr<tavik::server::TavikServerClient> client_;
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
    std::filesystem::path path_;
};

TEST_F(ServerConfigCommands, SetWritesAndAppliesGetAnswersTheCompactRecord) {
    EXPECT_EQ(call("server_get_config", json::object()),
              R"(json:{"base_url":"https://api.tavik.app","api_key":""})");
    EXPECT_EQ(call("server_set_config", {{"config", {{"base_url", "http://127.0.0.1:9/"}, {"api_key", "k"}}}}),
              "json:null");
    EXPECT_EQ(call("server_get_config", json::object()), R"(json:{"base_url":"http://127.0.0.1:9/","api_key":""})");
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_EQ(test::shell_output("stat -c %a " + test::shell_quote(path_.string())), "600\n");
    // The array form reads too.
    EXPECT_EQ(call("server_set_config", {{"config", json::array({"https://b.example", ""})}}), "json:null");
    EXPECT_EQ(runtime::block_on(client_->config_snapshot()).base_url, "https://b.example");
}

TEST_F(ServerConfigCommands, RefusedSettingsChangeNothing) {
    const std::string unsafe =
        call("server_set_config", {{"config", {{"base_url", "http://server.example/"}, {"api_key", ""}}}});
    EXPECT_TRUE(unsafe.starts_with("error:\"invalid base URL: ")) << unsafe;
    const std::string unreadable = call("server_set_config", {{"config", {{"base_url", "https://x.example"}}}});
    EXPECT_TRUE(unreadable.starts_with("error:")) << unreadable;
    EXPECT_NE(unreadable.find("api_key"), std::string::npos) << unreadable;
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(runtime::block_on(client_->config_snapshot()), tavik::server::ServerConfig{});
}

}  // namespace
}  // namespace tavik::commands
