// Switching command-line control: the order of link, saved choice and
// server, what a failure leaves as it was, and the page's read of the
// choice through its command.

#include "control/control_switch.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <stdlib.h>

#include "control/control_commands.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "tavik-control/endpoint_file.hpp"

namespace tavik::control {
namespace {

namespace fs = std::filesystem;

class ControlSwitchTest : public ::testing::Test {
protected:
    fs::path root;
    std::vector<std::string> steps;
    std::optional<std::string> link_error;
    std::optional<std::string> start_error;
    std::optional<std::string> old_data_home;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-switch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        if (const char* v = std::getenv("XDG_DATA_HOME")) old_data_home = v;
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        ::unsetenv("TAVIK_APP_ID");
    }
    void TearDown() override {
        if (old_data_home) {
            ::setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        fs::remove_all(root);
    }

    ControlSwitch fake(fs::path data) {
        ControlSwitch s;
        s.link = [this]() -> std::expected<void, std::string> {
            steps.push_back("link");
            if (link_error) return std::unexpected(*link_error);
            return {};
        };
        s.unlink = [this]() -> std::expected<void, std::string> {
            steps.push_back("unlink");
            return std::unexpected(std::string("permission trouble"));  // only logged
        };
        s.data_dir = [data]() -> std::expected<fs::path, std::string> { return data; };
        s.start_server = [this]() -> std::expected<void, std::string> {
            steps.push_back("start");
            if (start_error) return std::unexpected(*start_error);
            return {};
        };
        s.stop_server = [this] { steps.push_back("stop"); };
        return s;
    }
    std::expected<bool, std::string> set(bool on, fs::path data) {
        return runtime::block_on(set_cli_control_enabled(fake(std::move(data)), on));
    }
};

TEST_F(ControlSwitchTest, OnLinksSavesAndStartsOffSavesStopsAndUnlinks) {
    const fs::path data = root / "tavik";
    EXPECT_EQ(set(true, data).value_or(false), true);
    EXPECT_EQ(steps, (std::vector<std::string>{"link", "start"}));
    EXPECT_TRUE(control_enabled(data));
    EXPECT_TRUE(preference::enabled());  // the same folder as the data folder's

    steps.clear();
    EXPECT_EQ(set(false, data).value_or(true), false);
    EXPECT_EQ(steps, (std::vector<std::string>{"stop", "unlink"}));
    EXPECT_FALSE(control_enabled(data));
}

TEST_F(ControlSwitchTest, AFailedStepLeavesTheRestAsItWas) {
    const fs::path data = root / "tavik";
    link_error = "the tavik command was not set up: the password prompt was cancelled";
    EXPECT_EQ(set(true, data).error(), *link_error);
    EXPECT_FALSE(fs::exists(data / "cli-control.json"));
    EXPECT_EQ(steps, std::vector<std::string>{"link"});

    link_error.reset();
    steps.clear();
    // A data folder that cannot be written: the link stays, no server.
    std::ofstream(root / "file") << "x";
    const auto failed = set(true, root / "file" / "tavik");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("could not save the command-line control setting: ")) << failed.error();
    EXPECT_EQ(steps, std::vector<std::string>{"link"});
    steps.clear();
    EXPECT_FALSE(set(false, root / "file" / "tavik"));
    EXPECT_TRUE(steps.empty());  // the server keeps running

    start_error = "port trouble";
    EXPECT_EQ(set(true, data).error(), "port trouble");
}

TEST_F(ControlSwitchTest, ThePageReadsTheSavedChoice) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::FakeApp app;
    auto ask = [&] {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call("get_cli_control_enabled", nlohmann::json::object(), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    EXPECT_EQ(ask(), "json:false");
    ASSERT_TRUE(write_preference(Preference{true}, root / "tavik"));
    EXPECT_EQ(ask(), "json:true");
}

}  // namespace
}  // namespace tavik::control
