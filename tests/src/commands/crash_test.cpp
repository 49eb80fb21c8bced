#include "commands/crash.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "crash_marker/crash_marker.hpp"
#include "crash_marker/markers.hpp"
#include "support/scratch_dir.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::crash {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Before the marker folder is set, the commands look at the fallback folder,
// which the environment points at a scratch folder here.
class CrashCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(crash_marker::MARKER_DIR_ENV.data(), dir_.path().c_str(), 1);
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override { ::unsetenv(crash_marker::MARKER_DIR_ENV.data()); }

    std::string call(const std::string& command, const json& body) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, body, "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }

    test::ScratchDir dir_{"crashcmd"};
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(CrashCommands, OfferAcknowledgeAndQuarantineThroughTheirRows) {
    EXPECT_EQ(call("take_crash_marker", json::object()), "json:null");

    const std::string first = utils::Uuid::v4().to_simple_string();
    const std::string second = utils::Uuid::v4().to_simple_string();
    const std::string exe = crash_marker::this_exe();
    std::ofstream(dir_.path() / ("tavik-panic-marker." + first + ".json"))
        << json{{"incident_id", first}, {"exe", exe}, {"message", "a"}}.dump();
    std::ofstream(dir_.path() / ("tavik-panic-marker." + second + ".json"))
        << json{{"incident_id", second}, {"exe", "/elsewhere/other-program"}, {"message", "b"}}.dump();

    // The fallback folder's marker of another program is never offered.
    const std::string offered = call("take_crash_marker", json::object());
    ASSERT_TRUE(offered.starts_with("json:")) << offered;
    EXPECT_EQ(json::parse(offered.substr(5))["incident_id"], first);

    EXPECT_EQ(call("ack_crash_marker", json{{"incidentId", first}}), "json:null");
    EXPECT_EQ(call("take_crash_marker", json::object()), "json:null");

    // ... but it can still be quarantined by its id.
    EXPECT_EQ(call("quarantine_crash_marker", json{{"incidentId", second}}), "json:null");
    EXPECT_TRUE(fs::exists(dir_.path() / "crash-marker-quarantine" /
                           ("tavik-panic-marker." + second + "." + second + ".json")));
    EXPECT_EQ(call("ack_crash_marker", json::object()).rfind("error:", 0), 0u);
}

}  // namespace
}  // namespace tavik::commands::crash
