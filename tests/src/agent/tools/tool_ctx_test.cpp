// A tool call's context: its cancellation and the progress events the page
// shows, and nothing at all for a call without an id.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::agent_tools {
namespace {

TEST(AgentToolCtx, ProgressPreviewAndCancellation) {
    ipc::testing::FakeApp app;
    const ToolCtx none;
    const ToolCtx call{"call-7"};
    none.progress(app, "Analyzing speech", 1, 3);
    none.preview(app, "Analyzing speech", 3, {{"count", 1}});
    EXPECT_TRUE(app.emitted().empty());
    call.progress(app, "Analyzing speech", 3, 3);
    call.preview(app, "Analyzing speech", 2, {{"count", 1}});
    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "agent-tool-progress");
    EXPECT_EQ(emitted[0].payload,
              (nlohmann::json{{"tool_call_id", "call-7"}, {"stage", "Analyzing speech"}, {"done", 3}, {"total", 3}}));
    EXPECT_EQ(emitted[1].payload, (nlohmann::json{{"tool_call_id", "call-7"},
                                                  {"stage", "Analyzing speech"},
                                                  {"done", 0},
                                                  {"total", 2},
                                                  {"result", {{"count", 1}}}}));

    EXPECT_FALSE(call.is_cancelled());
    cancel_tool_call("call-7");
    EXPECT_TRUE(call.is_cancelled());
    EXPECT_TRUE(ToolCtx(call).is_cancelled());  // a copy names the same call
    EXPECT_FALSE(ToolCtx{"call-8"}.is_cancelled());
    EXPECT_FALSE(none.is_cancelled());
    forget_tool_call("call-7");
    EXPECT_FALSE(call.is_cancelled());
}

}  // namespace
}  // namespace tavik::commands::agent_tools
