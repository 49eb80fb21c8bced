// The argument side of tool timecodes on a window's project: media named by
// handle, the active sequence's rate, the call remembered for its result,
// and a call through the executor entry end to end.

#include "agent/tools/video_time_call.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/execute.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools::video_time {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::uid;

types::ProjectState timed_project() {
    types::ProjectState project;
    types::Sequence sequence = state::editor::clip_fixture::sequence({}, 25);
    project.active_sequence_id = sequence.id;
    project.sequences.push_back(std::move(sequence));
    types::MediaItem beach;
    beach.id = uid(900);
    beach.file_name = "beach.mov";
    beach.media_info.fps = 24;
    project.media_items.push_back(beach);
    return project;
}

TEST(VideoTimeCall, MediaByHandleAndTheSequenceRate) {
    const types::ProjectState project = timed_project();
    const Clocks clocks = clocks_of_call(project, "look_at_media", json{{"query", "beach"}});
    EXPECT_EQ(clocks.default_rate, 25);
    EXPECT_EQ(clocks.named_fps("query"), 24);
    EXPECT_EQ(clocks_of_call(types::ProjectState{}, "split_clip", json::object()).default_rate, 30);

    const std::string converted =
        arguments_from_call(project, "call-look-1", "look_at_media", R"({"query":"beach","time_tc":"00:00:00:12"})");
    EXPECT_EQ(json::parse(converted), (json{{"query", "beach"}, {"seconds", 0.5}}));
    EXPECT_EQ(tool_result_with_timecodes("call-look-1", R"({"frames":[{"at_sec":0.5}]})"),
              R"({"frames":[{"at_sec":0.5,"at_tc":"00:00:00:12"}]})");

    // Source times inside the same object name their media by handle.
    const std::string added = arguments_from_call(
        project, "call-add-1", "add_clip_from_media",
        R"({"media_id":"beach.mov","source_in_tc":"00:00:01:12","start_tc":"00:00:01:12"})");
    EXPECT_EQ(json::parse(added).at("source_in_sec"), 1.5);
    EXPECT_EQ(json::parse(added).at("start_sec"), 1.48);
    EXPECT_TRUE(take_call("call-add-1").has_value());

    // Without timecodes the text is passed exactly as sent.
    const std::string plain = R"({"clip_id":"x", "at_sec":1, "at_sec":2})";
    EXPECT_EQ(arguments_from_call(project, "call-plain", "split_clip", plain), plain);
    EXPECT_TRUE(take_call("call-plain").has_value());
    // Scene documents: each scene time written as a timecode.
    const json staged = json::parse(arguments_from_call(
        project, "call-stage", "scene_stage",
        R"({"scene":{"cameras":[{"in_tc":"00:00:01:00","out":3}]},"actors":[{"marks":[{"t_tc":"bad"}]}]})"));
    EXPECT_EQ(staged.at("scene").at("cameras")[0], (json{{"in", 1.0}, {"out", 3}}));
    EXPECT_TRUE(staged.at("actors")[0].at("marks")[0].at("t").is_string());
    take_call("call-stage");
    // Text nested beyond any tool's arguments is not walked nor remembered.
    const std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(arguments_from_call(project, "call-deep", "split_clip", deep), deep);
    EXPECT_FALSE(take_call("call-deep").has_value());
}

TEST(VideoTimeCall, ThroughTheExecutorEntry) {
    auto state = state::app::testing::make_main_state();
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await state->project.project.write();
        *project = timed_project();
    }());
    ipc::testing::FakeApp app;
    std::string seen;
    ScopedToolRunner split("split_clip", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        seen = call.args;
        const json args = json::parse(call.args);
        if (!args.at("at_sec").is_number()) {
            co_return ToolOutcome{R"({"error":"invalid args for split_clip: at_sec: invalid type"})", true};
        }
        co_return ToolOutcome{json{{"ok", true}, {"at_sec", args.at("at_sec")}}.dump(), false};
    });
    auto run = [&](std::optional<std::string> id, std::string args) {
        ToolCtx ctx;
        ctx.tool_call_id = std::move(id);
        return runtime::block_on(execute_tool_ctx("split_clip", std::move(args), app, state, ctx, false));
    };
    const ToolOutcome done = run("call-exec-1", R"({"clip_id":"c","at_tc":"00:00:10:12"})");
    EXPECT_FALSE(done.is_error);
    EXPECT_EQ(json::parse(seen), (json{{"clip_id", "c"}, {"at_sec", 10.48}}));
    EXPECT_EQ(tool_result_with_timecodes("call-exec-1", done.result), R"({"at_sec":10.48,"at_tc":"00:00:10:12","ok":true})");

    // A timecode that does not read: the dispatcher refuses the call before
    // the tool runs, naming the argument.
    seen.clear();
    const ToolOutcome bad = run("call-exec-2", R"({"clip_id":"c","at_tc":"00:00:10:99"})");
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(seen.empty()) << seen;
    const json refusal = json::parse(bad.result);
    EXPECT_EQ(refusal.at("code"), "AgentToolRejected");
    const std::string message = refusal.at("error");
    EXPECT_TRUE(message.starts_with("Agent tool rejected: at_tc: ")) << message;
    take_call("call-exec-2");

    // A call without an id (the page, an accepted change list) is not
    // converted.
    run(std::nullopt, R"({"clip_id":"c","at_tc":"00:00:10:12","at_sec":1})");
    EXPECT_EQ(json::parse(seen).at("at_sec"), 1);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::video_time
