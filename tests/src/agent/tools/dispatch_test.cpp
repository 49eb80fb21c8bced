// The dispatcher's routing table as data, its refusals before any runner,
// the connector routes, and every built-in tool against hostile argument
// text: each call answers, and none leaves a trace in the project.

#include "agent/tools/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/registry.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/timeline_journal.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

ToolRunner answering(std::string text, std::vector<ToolCall>* seen = nullptr) {
    return [text = std::move(text), seen](ToolCall call) -> runtime::Task<ToolOutcome> {
        if (seen != nullptr) seen->push_back(call);
        co_return ToolOutcome{text, false};
    };
}

TEST(AgentToolRoutes, OneRowPerRegisteredNameWithItsColumns) {
    const auto rows = routing_rows();
    ASSERT_EQ(rows.size(), kBuiltinToolCount);
    std::set<std::string_view> names;
    for (const ToolRoute& row : rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_NE(AgentToolRegistry::global().get(row.name), nullptr) << row.name;
        EXPECT_EQ(route_of(row.name), &row);
        EXPECT_FALSE(row.family.empty()) << row.name;
    }
    EXPECT_EQ(route_of("connector_models_search"), nullptr);
    EXPECT_EQ(route_of("runway_generate"), nullptr);

    // The columns of a few rows that differ from the plain text tool.
    struct Columns {
        bool staged, context, no_arguments;
        RouteResult result;
    };
    const std::map<std::string_view, Columns> expected = {
        {"get_project_model", {false, false, false, RouteResult::text}},
        {"remove_clips", {true, false, false, RouteResult::text}},
        {"run_shell", {false, true, false, RouteResult::text}},
        {"find_media", {false, true, false, RouteResult::text}},
        {"list_captions", {false, false, true, RouteResult::text}},
        {"list_vfx_previews", {false, false, true, RouteResult::result}},
        {"remove_empty_tracks", {true, false, true, RouteResult::result}},
        {"trim_clip_range", {true, false, false, RouteResult::result}},
        {"match_shot_color", {true, false, false, RouteResult::result}},
        {"measure_loudness", {false, true, false, RouteResult::result}},
        {"list_project_board", {false, true, false, RouteResult::message}},
        {"write_tavik_file", {true, false, false, RouteResult::text}},
        {"export_sequence", {false, true, false, RouteResult::text}},
    };
    for (const auto& [name, columns] : expected) {
        const ToolRoute* row = route_of(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->staged, columns.staged) << name;
        EXPECT_EQ(row->context, columns.context) << name;
        EXPECT_EQ(row->no_arguments, columns.no_arguments) << name;
        EXPECT_EQ(row->result, columns.result) << name;
    }
    // Every tool that edits the timeline takes the approval flag.
    for (std::string_view name : {"delete_clip", "trim_clip", "move_clip", "split_clip", "add_track", "close_gaps",
                                  "auto_cut_clip", "set_clip_crop", "set_clip_speed", "set_audio_fade",
                                  "set_clip_volume", "set_color_grade", "apply_transition", "set_clip_opacity",
                                  "set_clip_transform", "set_clip_keyframes", "add_clip_from_media",
                                  "insert_clip_from_media", "edit_timeline", "link_clips", "unlink_clip"}) {
        EXPECT_TRUE(route_of(name)->staged) << name;
    }
}

class AgentToolDispatcher : public ::testing::Test {
protected:
    ToolOutcome run(std::string name, std::string args, bool staged = false) {
        return runtime::block_on(execute_tool(std::move(name), std::move(args), app_, state_, staged));
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(AgentToolDispatcher, NamesAreMatchedByteForByte) {
    for (std::string name : {"", "Remove_clips", "REMOVE_CLIPS", " remove_clips", "remove_clips ", "remove-clips"}) {
        EXPECT_EQ(run(name, "{}"), (ToolOutcome{json{{"error", "unknown tool: " + name}}.dump(), true})) << name;
    }
    // A connector's id alone, or in another case, is no connector tool.
    EXPECT_EQ(run("runway", "{}").result, R"({"error":"unknown tool: runway"})");
    EXPECT_EQ(run("Runway_x", "{}").result, R"({"error":"unknown tool: Runway_x"})");
}

TEST_F(AgentToolDispatcher, ConnectorNamesGoToTheConnectorRunnerAndTheSearchToTheBroker) {
    // The connector family's own runner refuses paid generations.
    const ToolOutcome refused = run("runway_generate_video", "{}");
    EXPECT_TRUE(refused.is_error);
    EXPECT_NE(refused.result.find("Runway paid generation"), std::string::npos) << refused.result;

    std::vector<ToolCall> seen;
    ScopedToolRunner connectors(std::string(kConnectorToolRoute), answering(R"({"connector":true})", &seen));
    EXPECT_EQ(run("runway_generate_video", R"({"prompt":"x"})"), (ToolOutcome{R"({"connector":true})", false}));
    EXPECT_EQ(run("dreamina_status", "{}"), (ToolOutcome{R"({"connector":true})", false}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "runway_generate_video");
    EXPECT_EQ(seen[0].args, R"({"prompt":"x"})");

    // The search is not a prefixed call: it goes to the broker, which reads
    // text that is not JSON as null and never answers an error.
    test::ScratchDir scratch("dispatch-broker");
    test::ScopedEnv config("XDG_CONFIG_HOME", scratch.path().string());
    const json empty = {{"limit", 5}, {"models", json::array()}, {"unavailable", json::array()}};
    for (std::string args : {"not json", "", "{\"query\":", "null", R"({"query":"video","kind":"video"})"}) {
        const ToolOutcome searched = run("connector_models_search", args);
        EXPECT_FALSE(searched.is_error) << args << " " << searched.result;
        EXPECT_EQ(json::parse(searched.result), empty) << args;
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(AgentToolDispatcher, AnUnreadTimecodeIsRefusedBeforeTheTool) {
    std::vector<ToolCall> seen;
    ScopedToolRunner split("split_clip", answering(R"({"ok":true})", &seen));
    const ToolOutcome refused = run("split_clip", R"({"clip_id":"c","at_tc":"00:00:01:99","at_sec":"frame 99 is past 24"})");
    EXPECT_EQ(refused, (ToolOutcome{R"({"code":"AgentToolRejected","error":"Agent tool rejected: at_tc: frame 99 is past 24"})",
                                    true}));
    EXPECT_TRUE(seen.empty());
    // Read seconds, text that is not JSON and tools without time arguments
    // pass to the tool.
    EXPECT_FALSE(run("split_clip", R"({"clip_id":"c","at_tc":"00:00:01:00","at_sec":1})").is_error);
    EXPECT_FALSE(run("split_clip", "not json").is_error);
    // Nesting past the JSON layer's limit is left to the tool's reader.
    EXPECT_FALSE(run("split_clip", "{\"a\":" + std::string(200000, '[')).is_error);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(AgentToolDispatcher, ApprovalAndArgumentsReachOnlyTheRunnersThatTakeThem) {
    std::vector<ToolCall> seen;
    ScopedToolRunner reading("get_media", answering("{}", &seen));
    ScopedToolRunner removing("remove_clips", answering("{}", &seen));
    ScopedToolRunner listing("list_captions", answering("{}", &seen));
    run("get_media", R"({"media_id":"m"})", true);
    run("remove_clips", R"({"clip_ids":["a"]})", true);
    run("list_captions", R"({"ignored":[1,2]})", true);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].staged_apply);
    EXPECT_EQ(seen[0].args, R"({"media_id":"m"})");
    EXPECT_TRUE(seen[1].staged_apply);
    EXPECT_FALSE(seen[2].staged_apply);
    EXPECT_EQ(seen[2].args, "{}");

    // Names without a row take no approval either: the connector tools and
    // the model search.
    ScopedToolRunner connectors(std::string(kConnectorToolRoute), answering("{}", &seen));
    ScopedToolRunner searching("connector_models_search", answering("{}", &seen));
    run("runway_generate_video", R"({"prompt":"x"})", true);
    run("connector_models_search", R"({"query":"x"})", true);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].name, "runway_generate_video");
    EXPECT_FALSE(seen[3].staged_apply);
    EXPECT_EQ(seen[4].name, "connector_models_search");
    EXPECT_FALSE(seen[4].staged_apply);
    EXPECT_EQ(seen[4].args, R"({"query":"x"})");
}

TEST_F(AgentToolDispatcher, ABadTrimRangeRecordAnswersBeforeAnyLock) {
    // The project is held for writing the whole time: an answer proves the
    // tool read its arguments before it asked for the project.
    const ToolOutcome outcome = runtime::block_on([&]() -> runtime::Task<ToolOutcome> {
        auto held = co_await state_->project.project.write();
        auto undo = co_await state_->project.undo.lock();
        co_return co_await execute_tool("trim_clip_range", R"({"head_delta_sec":"soon"})", app_, state_, true);
    }());
    EXPECT_TRUE(outcome.is_error);
    const std::string message = json::parse(outcome.result).at("error");
    EXPECT_TRUE(message.starts_with("invalid args for trim_clip_range: ")) << message;
}

TEST_F(AgentToolDispatcher, AVeryLargeResultPassesWhole) {
    std::string big = "\"" + std::string(std::size_t{20} * 1024 * 1024, 'x') + "\"";
    ScopedToolRunner large("get_media", answering(big));
    EXPECT_EQ(run("get_media", "{}").result.size(), big.size());
}

// Everything a refused call must leave as it was.
struct Trace {
    std::uint64_t revision = 0;
    std::size_t undo_entries = 0;
    std::size_t journal_entries = 0;
    std::size_t clips = 0;
    std::vector<std::string> files;
    friend bool operator==(const Trace&, const Trace&) = default;
};

class AgentToolHostileArguments : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_.path() / "Hostile";
        fs::create_directories(folder_ / ".tavik");
        std::ofstream(folder_ / "notes.md") << "# Notes\n";
        std::ofstream(folder_ / ".tavik" / "project.tavik") << "{}";
        types::MediaItem media;
        media.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
        media.file_name = "a.mp4";
        media.file_path = (folder_ / "a.mp4").string();
        types::Sequence sequence = test::one_clip_sequence({.media = media.id, .width = 320, .height = 180, .fps = 25});
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->project_info.file_path = (folder_ / ".tavik" / "project.tavik").string();
            project->media_items = {media};
            project->sequences = {sequence};
            project->active_sequence_id = sequence.id;
        }());
    }

    ToolOutcome run(std::string name, std::string args) {
        return runtime::block_on(execute_tool(std::move(name), std::move(args), app_, state_, false));
    }

    Trace trace() {
        Trace t = runtime::block_on([&]() -> runtime::Task<Trace> {
            Trace out;
            auto undo = co_await state_->project.undo.lock();
            out.undo_entries = undo->size();
            auto project = co_await state_->project.project.read();
            out.revision = project->sequences.at(0).version;
            for (const auto& track : project->sequences.at(0).tracks) out.clips += track.clips.size();
            co_return out;
        }());
        t.journal_entries = state_->project.timeline_journal()->size();
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(scratch_.path(), ec); !ec && it != fs::end(it); it.increment(ec)) {
            t.files.push_back(fs::relative(it->path(), scratch_.path()).string() + ":" +
                              (it->is_regular_file() ? std::to_string(it->file_size()) : "dir"));
        }
        std::sort(t.files.begin(), t.files.end());
        return t;
    }

    test::ScratchDir scratch_{"dispatch-hostile"};
    fs::path folder_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(AgentToolHostileArguments, EveryToolAnswersAndNothingChanges) {
    std::string deep = "{\"a\":";
    for (int i = 0; i < 5000; ++i) deep += "[";
    std::string oversized(kMaxArgumentBytes + 1, ' ');
    oversized.front() = '{';
    oversized.back() = '}';
    // Texts no tool can read. `null` and `[]` are absent here: a record whose
    // members are all optional reads them as its defaults (below).
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"string", "\"x\""},
        {"truncated object", R"({"clip_id":"00000000-0000-4000-8000-0000000000d1","name":)"},
        {"huge number", "1e400"},
        {"nesting past the depth limit", deep},
        {"text past the size bound", oversized},
    };
    const Trace before = trace();
    for (std::string_view name : kBuiltinToolNames) {
        // The tools that read no arguments answer whatever the text; the size
        // bound still holds for them.
        const bool reads_arguments = !route_of(name)->no_arguments && name != "list_local_documents";
        for (const auto& [label, args] : hostile) {
            if (!reads_arguments && args.size() <= kMaxArgumentBytes) continue;
            const ToolOutcome outcome = run(std::string(name), args);
            EXPECT_TRUE(outcome.is_error) << name << " with " << label << ": " << outcome.result.substr(0, 200);
            const json parsed = json::parse(outcome.result, nullptr, false);
            EXPECT_TRUE(parsed.is_object() && parsed.contains("error")) << name << " with " << label;
        }
    }
    EXPECT_EQ(trace(), before);
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(AgentToolHostileArguments, TextsSomeToolsReadChangeNothing) {
    // `null` and `[]` give an optional-only record its defaults; a duplicate
    // key is refused by the tools that read their record through the JSON
    // layer; a tool that does not know a member ignores it, huge or not.
    // Whatever a tool answers, nothing in the project moves.
    const std::vector<std::string> texts = {"null", "[]",
                                            R"({"clip_id":"a","clip_id":"b","media_id":"x","media_id":"y"})",
                                            R"({"clip_id":1e400,"media_id":1e400,"path":1e400,"query":1e400})"};
    const Trace before = trace();
    for (std::string_view name : kBuiltinToolNames) {
        for (const std::string& args : texts) {
            const ToolOutcome outcome = run(std::string(name), args);
            const json parsed = json::parse(outcome.result, nullptr, false);
            EXPECT_FALSE(parsed.is_discarded()) << name << " with " << args;
        }
    }
    EXPECT_EQ(trace(), before);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
