#include "app/relocation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/fake_shell.hpp"
#include "utils/log.hpp"

namespace tavik::relocation {
namespace {

// No bundle to move: the page is never offered the move, and asking anyway
// changes nothing.
TEST(Relocation, IsANoOpThroughTheDispatcher) {
    ipc::CommandDispatcher dispatcher;
    auto registered = register_commands(dispatcher);
    ASSERT_TRUE(registered) << registered.error().to_string();
    test::FakeShell& shell = test::FakeShell::make();
    auto call = [&](const std::string& command) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, nlohmann::json::object(), "main", &shell, r)));
        return ipc::testing::show(r.wait());
    };
    EXPECT_EQ(call("app_relocation_status"), R"(json:{"shouldRelocate":false,"reason":null,"bundlePath":null})");
    EXPECT_EQ(call("relocate_to_applications"), R"(error:"could not resolve the running .app bundle path")");
    EXPECT_TRUE(shell.calls().empty());
}

// The start-up side: no prompt, no event, no warning, nothing reported.
TEST(Relocation, TheStartUpCheckStopsAtOnce) {
    test::FakeShell& shell = test::FakeShell::make();
    log::Capture capture;
    check_and_maybe_relocate(shell);
    log_startup_status();
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace tavik::relocation
