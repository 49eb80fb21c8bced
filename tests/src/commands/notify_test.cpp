#include "commands/notify.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::notify {
namespace {

using nlohmann::json;

// A desktop where one window has the focus; every notification shown is
// recorded, and either side can be made to fail.
class RecordingDesktop final : public DesktopNotifications {
public:
    std::expected<bool, std::string> window_focused(std::string_view label) override {
        if (!focus_error.empty()) return std::unexpected(focus_error);
        return label == focused;
    }
    std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
        if (!show_error.empty()) return std::unexpected(show_error);
        std::lock_guard lock(mutex);
        shown.emplace_back(std::string(title) + "|" + std::string(body));
        return {};
    }

    std::string focused = "main";
    std::string focus_error, show_error;
    std::mutex mutex;
    std::vector<std::string> shown;
};

class NotifyGenerationComplete : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_commands(dispatcher_)); }
    std::string call(const std::string& label, const json& args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("notify_generation_complete", args, label, &app_, r)));
        return ipc::testing::show(r.wait());
    }

    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(NotifyGenerationComplete, PostsOnlyForAWindowWithoutTheFocus) {
    const json args = {{"title", "Render <done>"}, {"body", "clip & more"}};
    EXPECT_EQ(call("main", args), "error:\"system notifications are not available\"");

    auto desktop = std::make_shared<RecordingDesktop>();
    app_.managed().manage<DesktopNotifications>(desktop);
    EXPECT_EQ(call("main", args), "json:null");
    EXPECT_TRUE(desktop->shown.empty());
    EXPECT_EQ(call("editor-1", args), "json:null");
    EXPECT_EQ(desktop->shown, std::vector<std::string>{"Render <done>|clip & more"});

    desktop->show_error = "no notification daemon";
    EXPECT_EQ(call("editor-1", args), "error:\"no notification daemon\"");
    desktop->focus_error = "editor-1 window not found";
    EXPECT_EQ(call("editor-1", args), "error:\"editor-1 window not found\"");
    EXPECT_EQ(desktop->shown.size(), 1u);

    const std::string missing = call("editor-1", json{{"title", "t"}});
    EXPECT_NE(missing.find("body"), std::string::npos) << missing;
}

}  // namespace
}  // namespace tavik::commands::notify
