// The agent tool executor's core: the built-in names, error results, the
// entry's refusals of hostile argument text, cancellation, and the
// dispatcher's routing.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/execute.hpp"
#include "agent/tools/registry.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "agent/tools/tool_result.hpp"
#include "commands/agent_tool_calls.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools {
namespace {

// The names of the dispatcher's routing table, row by row, as the tool
// families name their runners; the registry must hold exactly these.
const std::vector<std::string> kRoutedNames = {
    "get_account_status", "select_connector_account", "browse_project_files", "search_project_files",
    "read_project_file", "inspect_project_sqlite", "query_project_sqlite", "inspect_project_catalog",
    "create_project_file", "edit_project_file", "delete_project_file", "mutate_project_sqlite",
    "save_project_file_as_pdf", "list_project_board", "read_board_card", "read_board_feedback",
    "create_board_card", "update_board_card", "add_board_comment", "add_board_result", "manage_board_result",
    "manage_board_feedback", "web_fetch", "web_search", "save_project", "open_sequence", "create_sequence",
    "copy_sequence", "search_footage", "analyze_media_metadata", "analyze_cut_rhythm",
    "analyze_color_continuity", "stage_vfx_preview", "approve_vfx_preview", "reject_vfx_preview",
    "compare_vfx_preview", "list_vfx_previews", "list_project_files", "read_tavik_file", "write_tavik_file",
    "export_sequence", "get_export_status", "list_local_documents", "read_local_document",
    "create_local_document", "edit_local_document", "get_project_model", "get_media", "grep_media",
    "find_media", "look_at_media", "import_media", "listen_to_media", "measure_loudness", "match_shot_color",
    "watch_media", "watch_timeline", "look_at_sequence", "list_media_bin", "read_media_file",
    "write_media_file", "rename_media_item", "rename_media_folder", "move_media_folders", "generate_image",
    "add_clip_from_media", "insert_clip_from_media", "delete_clip", "remove_clips", "trim_clip", "move_clip",
    "split_clip", "add_track", "close_gaps", "auto_cut_clip", "set_clip_crop", "set_clip_speed",
    "set_audio_fade", "set_clip_volume", "set_color_grade", "apply_transition", "set_clip_opacity",
    "set_clip_transform", "set_clip_keyframes", "create_graphic", "update_graphic", "patch_graphic",
    "track_graphic_point", "fetch_image", "preview_graphic", "save_graphic_still", "scene_get", "scene_stage",
    "scene_build_props", "scene_set_camera", "scene_snapshot", "scene_place_shots", "scene_extract",
    "create_text_overlay", "execute_python", "run_shell", "edit_timeline", "edit_command_reference",
    "link_clips", "unlink_clip", "remove_empty_tracks", "trim_clip_range", "create_media_folder",
    "move_media_to_folder", "add_caption", "set_caption_text", "set_caption_timing", "set_caption_style",
    "remove_captions", "list_captions",
};

TEST(AgentToolRegistry, HoldsExactlyTheRoutedNames) {
    const auto& registry = AgentToolRegistry::global();
    EXPECT_EQ(registry.size(), 115u);
    EXPECT_EQ(kRoutedNames.size(), 115u);
    std::set<std::string> table(kBuiltinToolNames.begin(), kBuiltinToolNames.end());
    EXPECT_EQ(table.size(), 115u) << "a name appears twice";
    EXPECT_EQ(table, std::set<std::string>(kRoutedNames.begin(), kRoutedNames.end()));
    for (const std::string& name : kRoutedNames) {
        const AgentToolDefinition* found = registry.get(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->name, name);
        EXPECT_FALSE(tool_subsystem(name).empty()) << name;
    }
    for (std::string_view missing : {"Read_tavik_file", " read_tavik_file", "", "read_tavik_file ",
                                     "runway_generate_image", "connector_models_search"}) {
        EXPECT_EQ(registry.get(missing), nullptr) << missing;
    }
    EXPECT_TRUE(is_connector_tool("runway_generate_image"));
    EXPECT_TRUE(is_connector_tool("connector_models_search"));
    EXPECT_FALSE(is_connector_tool("runway"));
}

TEST(AgentToolErrors, PlainAndRejectionResults) {
    struct Case {
        std::string message;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", R"({"error":""})"},
        {"say \"hi\"\nthen\\go", R"({"error":"say \"hi\"\nthen\\go"})"},
        {"tab\there \x01", "{\"error\":\"tab\\there \\u0001\"}"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "{\"error\":\"caf\xc3\xa9 \xe2\x80\x94 ok\"}"},
    };
    for (const Case& c : cases) {
        const std::string text = tool_result::error_json(c.message);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(nlohmann::json::parse(text).at("error"), c.message);
    }
    EXPECT_EQ(tool_result::tool_error_json(error_kind::AgentToolRejected{"active project changed"}),
              R"({"code":"AgentToolRejected","error":"Agent tool rejected: active project changed"})");
    const std::string internal = tool_result::tool_error_json(TavikError::internal("boom"));
    EXPECT_EQ(nlohmann::json::parse(internal), (nlohmann::json{{"error", "Internal error: boom"}}));
}

class AgentToolDispatch : public ::testing::Test {
protected:
    ToolOutcome run(std::string name, std::string args, bool staged = false) {
        return runtime::block_on(execute_tool(std::move(name), std::move(args), app_, state_, staged));
    }
    std::size_t undo_entries() {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->size();
        }());
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(AgentToolDispatch, UnknownUnbuiltAndConnectorNames) {
    EXPECT_EQ(run("no_such_tool", "{}"), (ToolOutcome{R"({"error":"unknown tool: no_such_tool"})", true}));
    EXPECT_EQ(run("Get_project_model", "{}").result, R"({"error":"unknown tool: Get_project_model"})");
    // Unknown names are refused before the argument text is looked at.
    EXPECT_EQ(run("nope", std::string(kMaxArgumentBytes + 1, ' ')).result, R"({"error":"unknown tool: nope"})");

    {
        // A routed tool whose runner is not in the build (taken out here).
        ScopedToolRunner missing("scene_snapshot", ToolRunner{});
        const ToolOutcome unbuilt = run("scene_snapshot", "{}");
        EXPECT_TRUE(unbuilt.is_error);
        const std::string message = nlohmann::json::parse(unbuilt.result).at("error");
        EXPECT_NE(message.find("scene_snapshot cannot run in this build yet"), std::string::npos) << message;
        EXPECT_NE(message.find("agent graphics and previz tools"), std::string::npos) << message;
    }

    const ToolOutcome connector = run("runway_generate_image", "{}");
    EXPECT_TRUE(connector.is_error);
    EXPECT_NE(connector.result.find("Runway paid generation"), std::string::npos) << connector.result;

    ScopedToolRunner connectors(std::string(kConnectorToolRoute), [](ToolCall call) -> runtime::Task<ToolOutcome> {
        co_return ToolOutcome{"{\"served\":\"" + call.name + "\"}", false};
    });
    EXPECT_EQ(run("kling_make_video", "{}"), (ToolOutcome{R"({"served":"kling_make_video"})", false}));
    EXPECT_TRUE(join_routing_table("not_a_tool", [](ToolCall) -> runtime::Task<ToolOutcome> { co_return ToolOutcome{}; })
                    .error()
                    .to_string()
                    .find("not_a_tool") != std::string::npos);
    EXPECT_FALSE(join_routing_table("get_project_model",
                                    [](ToolCall) -> runtime::Task<ToolOutcome> { co_return ToolOutcome{}; }));
}

TEST_F(AgentToolDispatch, ArgumentTextIsBoundedBeforeAnyRunner) {
    std::atomic<int> calls = 0;
    std::atomic<std::size_t> seen = 0;
    ScopedToolRunner counting("scene_get", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        ++calls;
        seen = call.args.size();
        co_return ToolOutcome{"{}", false};
    });
    std::string at_limit(kMaxArgumentBytes, ' ');
    at_limit.front() = '{';
    at_limit.back() = '}';
    EXPECT_EQ(run("scene_get", at_limit), (ToolOutcome{"{}", false}));
    EXPECT_EQ(seen.load(), kMaxArgumentBytes);
    at_limit.push_back(' ');
    EXPECT_EQ(run("scene_get", at_limit),
              (ToolOutcome{R"({"error":"invalid args for scene_get: arguments exceed 16 MiB"})", true}));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(AgentToolDispatch, HostileArgumentsGiveAnErrorNamingTheTool) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "[";
    std::string deep_object = "{\"glob\":" + deep;
    struct Case {
        std::string tool;
        std::string args;
        std::string contains;
    };
    const std::vector<Case> cases = {
        {"get_project_model", R"({"focus_sec":1e400})", "number out of range"},
        {"get_project_model", R"({"focus_sec":1,"focus_sec":2})", "duplicate field `focus_sec`"},
        {"get_project_model", "[1,2,3,4]", "invalid args for get_project_model: invalid args: "},
        {"get_project_model", "\"text\"", "invalid args for get_project_model: invalid args: "},
        {"get_project_model", "{\"focus_sec\":" + deep, "invalid type: sequence"},
        {"get_project_model", "{\"skipped\":" + deep, "EOF while parsing a list"},
        {"list_project_files", deep_object, "invalid args: "},
        {"list_project_files", R"({"glob":"a","glob":"b"})", "duplicate field `glob`"},
        {"read_tavik_file", "", "invalid args for read_tavik_file: "},
        {"read_tavik_file", "42", "invalid args for read_tavik_file: "},
        {"write_tavik_file", R"({"path":"a.md","contents":"x","path":"b.md"})",
         "invalid args for write_tavik_file: duplicate field `path`"},
        {"write_tavik_file", R"({"path":"a.md"})", "invalid args for write_tavik_file: missing field `contents`"},
        {"write_tavik_file", "{\"path\":\"a.md\",\"contents\":" + deep, "invalid args for write_tavik_file: "},
        {"write_tavik_file", R"({"path":"a.md","contents":"x"} trailing)", "invalid args for write_tavik_file: "},
    };
    for (const Case& c : cases) {
        const ToolOutcome outcome = run(c.tool, c.args);
        EXPECT_TRUE(outcome.is_error) << c.tool << " " << c.args.substr(0, 60);
        const auto parsed = nlohmann::json::parse(outcome.result);
        const std::string message = parsed.at("error");
        EXPECT_NE(message.find(c.contains), std::string::npos) << message;
        EXPECT_NE(message.find("invalid args"), std::string::npos) << message;
    }
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(AgentToolDispatch, StagedWriteNeedsADigest) {
    const ToolOutcome outcome = run("write_tavik_file", R"({"path":"notes.md","contents":"x"})", true);
    EXPECT_EQ(outcome,
              (ToolOutcome{R"x({"error":"reviewed file edits require expected_sha256 from read_tavik_file (or missing for a new file)"})x",
                           true}));
}

TEST(AgentToolCancel, RequestsLiveUntilTheCallEnds) {
    const ToolCtx ctx{"h119-call"};
    request_cancel("h119-call");
    request_cancel("h119-call");
    EXPECT_TRUE(ctx.is_cancelled());
    EXPECT_FALSE(ToolCtx{}.is_cancelled());
    clear_cancel("h119-call");
    EXPECT_FALSE(ctx.is_cancelled());
    clear_cancel("h119-call");  // clearing what is not there changes nothing
    EXPECT_FALSE(ctx.is_cancelled());
}

TEST(AgentToolCancel, ARunningToolSeesTheRequestAndTheEntryStaysUnblocked) {
    ipc::testing::FakeApp app;
    auto state = state::app::testing::make_main_state();
    std::atomic<bool> started = false;
    ScopedToolRunner polling("run_shell", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        call.ctx.progress(*call.app, "Waiting", 0, 0);
        started = true;
        for (int i = 0; i < 6000 && !call.ctx.is_cancelled(); ++i) {
            co_await runtime::sleep_for(std::chrono::milliseconds(5));
        }
        co_return ToolOutcome{call.ctx.is_cancelled() ? R"({"cancelled":true})" : R"({"cancelled":false})", false};
    });
    std::thread canceller([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        request_cancel("h119-poll");
    });
    const ToolOutcome outcome = runtime::block_on(
        execute_tool_ctx("run_shell", "{}", app, state, ToolCtx{"h119-poll"}, false));
    canceller.join();
    clear_cancel("h119-poll");
    EXPECT_EQ(outcome.result, R"({"cancelled":true})");
    const auto emitted = app.emitted();
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted[0].event, "agent-tool-progress");
    EXPECT_EQ(emitted[0].payload.at("tool_call_id"), "h119-poll");

    // Blocking entry: fine from a plain thread, refused on a run-time thread.
    EXPECT_FALSE(on_runtime_thread());
    EXPECT_EQ(execute_tool_blocking("nope", "{}", app, state, false).result, R"({"error":"unknown tool: nope"})");
    const ToolOutcome from_pool = runtime::block_on([&]() -> runtime::Task<ToolOutcome> {
        co_return execute_tool_blocking("nope", "{}", app, state, false);
    }());
    EXPECT_TRUE(from_pool.is_error);
    EXPECT_NE(from_pool.result.find("run-time thread"), std::string::npos);
}

TEST(AgentToolCallCommands, CancelThroughTheDispatcher) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_tool_call_commands(dispatcher));
    ipc::testing::FakeApp app;
    ipc::testing::Recorder recorder;
    EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("agent_cancel_tool", nlohmann::json{{"toolCallId", "h119-ipc"}},
                                                          "main", &app, recorder)));
    EXPECT_EQ(ipc::testing::show(recorder.wait()), "json:null");
    EXPECT_TRUE(ToolCtx{"h119-ipc"}.is_cancelled());
    clear_cancel("h119-ipc");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
