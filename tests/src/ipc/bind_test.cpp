#include "ipc/bind.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc_test_support.hpp"
#include "src/ipc/bind_stand_in.hpp"
#include "types/sequence_enums.hpp"
#include "utils/json/value.hpp"

namespace tavik::ipc {
namespace {

using testing::FakeApp;
using testing::FakeSessions;
using testing::json_string;
using testing::Recorder;
using testing::show;
using json = nlohmann::json;

const std::map<AnswerForm, std::string> kSuccessText{
    {AnswerForm::null, "null"},
    {AnswerForm::json, R"(["ok"])"},
    {AnswerForm::bare, "7"},
    {AnswerForm::value, R"({"raw": [1, 2]})"},  // unchanged, spaces and all
};
const std::map<FailureForm, std::string> kFailureAnswer{
    {FailureForm::tavik_error, R"({"code":"Io","details":"stand-in failed"})"},
    {FailureForm::message, R"("stand-in failed")"},
};

using stand_ins::bind_stand_in;
using stand_ins::StandInState;
using stand_ins::Trace;

// ---- calls ------------------------------------------------------------------------

bool from_body(ArgKind kind) {
    return kind != ArgKind::app && kind != ArgKind::window && kind != ArgKind::managed &&
           kind != ArgKind::session;
}

// A valid value under each kind's key, and what the function then receives.
json valid_value(const ArgSpec& a) {
    switch (a.kind) {
        case ArgKind::string: return "v-" + std::string(a.key);
        case ArgKind::boolean: return true;
        case ArgKind::u16: return 65535;
        case ArgKind::u32: return 4294967295u;
        case ArgKind::u64: return 18446744073709551615ull;
        case ArgKind::f32: return 0.5;
        case ArgKind::f64: return 2.25;
        case ArgKind::uuid: return "67e55044-10b1-426f-9247-bb680e5fe0c8";
        case ArgKind::string_array: return json::array({"a", "b"});
        case ArgKind::record: return json{{"k", json::array({1})}};
        case ArgKind::any_json: return nullptr;  // present, and null is a value
        case ArgKind::channel: return "tavik-channel:7";
        default: return nullptr;
    }
}

json received_value(const ArgSpec& a, std::string_view label) {
    switch (a.kind) {
        case ArgKind::app: return "app";
        case ArgKind::window: return std::string(label);
        case ArgKind::managed: return "managed";
        case ArgKind::session: return "session";
        case ArgKind::channel: return "channel 7";
        default: return valid_value(a);
    }
}

json valid_body(const CommandRow& row) {
    json body = json::object();
    for (const ArgSpec& a : row.args()) {
        if (from_body(a.kind)) body[std::string(a.key)] = valid_value(a);
    }
    return body;
}

std::string missing_message(const CommandRow& row, const ArgSpec& a) {
    const std::string n(row.name), k(a.key);
    switch (a.kind) {
        case ArgKind::app: return "no application handle for field `" + k + "` on command `" + n + "`";
        case ArgKind::window:
            return "the webview calling command `" + n + "` is not a window of its own (field `" + k + "`)";
        case ArgKind::managed: return "state not managed for field `" + k + "` on command `" + n + "`";
        case ArgKind::session:
            return "project sessions not managed for field `" + k + "` on command `" + n + "`";
        default:
            return "invalid args `" + k + "` for command `" + n + "`: command " + n +
                   " missing required key " + k;
    }
}

class Rows : public ::testing::Test {
protected:
    void SetUp() override {
        sessions = std::make_shared<FakeSessions>();
        for (FakeApp* a : {&app, &no_state}) a->managed().manage<ProjectSessionsView>(sessions);
        for (FakeApp* a : {&app, &no_sessions}) a->managed().manage(std::make_shared<StandInState>());
        for (const CommandRow& row : command_rows()) {
            auto trace = std::make_shared<Trace>();
            auto bound = bind_stand_in(dispatcher, row, trace);
            ASSERT_TRUE(bound) << bound.error().to_string();
            traces[row.name] = trace;
        }
    }

    Answer call(std::string_view name, CallBody body, std::string label = "main",
                platform::AppHandle* with = nullptr) {
        Recorder r;
        EXPECT_TRUE(dispatcher.invoke(testing::make_call(std::string(name), std::move(body),
                                                         std::move(label), with ? with : &app, r)));
        Answer answer = r.wait();
        EXPECT_EQ(r.count(), 1u) << name;
        return answer;
    }
    std::string call_text(std::string_view name, CallBody body, std::string label = "main",
                          platform::AppHandle* with = nullptr) {
        return show(call(name, std::move(body), std::move(label), with));
    }

    Trace& trace(std::string_view name) { return *traces.at(name); }

    FakeApp app;          // sessions and the managed state
    FakeApp no_state;     // sessions only
    FakeApp no_sessions;  // the managed state only
    std::shared_ptr<FakeSessions> sessions;
    CommandDispatcher dispatcher;
    std::map<std::string_view, std::shared_ptr<Trace>> traces;
};

// A valid call reaches the function once with every value in order, and the
// answer and the failure take the row's form.
TEST_F(Rows, AValidCallRunsOnceWithTheValuesInOrderAndAnswersInTheRowsForm) {
    for (const CommandRow& row : command_rows()) {
        SCOPED_TRACE(std::string(row.name));
        Trace& t = trace(row.name);
        json expected = json::array();
        std::vector<std::string> keys;
        for (const ArgSpec& a : row.args()) {
            expected.push_back(received_value(a, "main"));
            keys.emplace_back(a.key);
        }
        EXPECT_EQ(call_text(row.name, valid_body(row)), "json:" + kSuccessText.at(row.answer));
        ASSERT_EQ(t.calls.size(), 1u);
        EXPECT_EQ(t.calls[0], expected);
        EXPECT_EQ(t.reads, keys);

        if (row.failure != FailureForm::never) {
            t.reset();
            t.fail = true;
            EXPECT_EQ(call_text(row.name, valid_body(row)), "error:" + kFailureAnswer.at(row.failure));
            EXPECT_EQ(t.calls.size(), 1u);
        }
        t.reset();
    }
}

// Each required argument that cannot be read answers its message; the
// function never runs and nothing after that argument is read.
TEST_F(Rows, ARequiredArgumentThatCannotBeReadStopsTheCallThere) {
    for (const CommandRow& row : command_rows()) {
        const auto args = row.args();
        for (std::size_t i = 0; i < args.size(); ++i) {
            const ArgSpec& a = args[i];
            // One stand-in state serves every managed argument: only the first can be missing.
            if (a.optional || (a.kind == ArgKind::managed && i > 0 &&
                               std::ranges::any_of(args.first(i), [](const ArgSpec& b) {
                                   return b.kind == ArgKind::managed;
                               }))) {
                continue;
            }
            SCOPED_TRACE(std::string(row.name) + " without " + std::string(a.key));
            json body = valid_body(row);
            std::string label = "main";
            platform::AppHandle* with = &app;
            switch (a.kind) {
                case ArgKind::app: with = nullptr; break;
                case ArgKind::window: label.clear(); break;
                case ArgKind::managed: with = &no_state; break;
                case ArgKind::session: with = &no_sessions; break;
                default: body.erase(std::string(a.key)); break;
            }
            Trace& t = trace(row.name);
            t.reset();
            Recorder r;
            ASSERT_TRUE(dispatcher.invoke(
                testing::make_call(std::string(row.name), body, label, with, r)));
            EXPECT_EQ(show(r.wait()), "error:" + json_string(missing_message(row, a)));
            EXPECT_TRUE(t.calls.empty());
            std::vector<std::string> keys;
            for (std::size_t k = 0; k <= i; ++k) keys.emplace_back(args[k].key);
            EXPECT_EQ(t.reads, keys);
        }
    }
}

// Optional arguments that are absent or null pass no value, and the call runs.
TEST_F(Rows, OptionalArgumentsAbsentOrNullPassNoValue) {
    for (const CommandRow& row : command_rows()) {
        bool has_optional = false;
        json expected = json::array();
        json without = valid_body(row);
        json with_null = without;
        for (const ArgSpec& a : row.args()) {
            if (a.optional) {
                has_optional = true;
                without.erase(std::string(a.key));
                with_null[std::string(a.key)] = nullptr;
                expected.push_back(nullptr);
            } else {
                expected.push_back(received_value(a, "main"));
            }
        }
        if (!has_optional) continue;
        SCOPED_TRACE(std::string(row.name));
        for (const json& body : {without, with_null}) {
            Trace& t = trace(row.name);
            t.reset();
            EXPECT_EQ(call_text(row.name, body), "json:" + kSuccessText.at(row.answer));
            ASSERT_EQ(t.calls.size(), 1u);
            EXPECT_EQ(t.calls[0], expected);
        }
    }
}

// The edge cases the wrappers decide, one row each: command, body, calling
// window, whether the function fails, the expected answer and the values
// passed (null: not checked, and a reading failure must not run it).
struct EdgeCase {
    std::string_view command;
    json body;
    std::string label = "main";
    bool fail = false;
    std::string answer;
    json passed = nullptr;
};

TEST_F(Rows, EdgeCasesOfTheWrappers) {
    const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    auto invalid = [](std::string_view key, std::string_view command, std::string_view reason) {
        return "error:" + json_string("invalid args `" + std::string(key) + "` for command `" +
                                      std::string(command) + "`: " + std::string(reason));
    };
    const json create = {{"name", "Seq"}, {"width", 1920}, {"height", 1080}, {"fps", 30}};
    const std::vector<EdgeCase> cases = {
        // Playback, projects, team sync and agents.
        {"stop_program_playback", {{"expectedModeEpoch", nullptr}}, "main", false, "json:7",
         {"app", "managed", nullptr}},
        {"stop_program_playback", json::object(), "main", false, "json:7", {"app", "managed", nullptr}},
        {"initialize_workspace", json::object(), "main", false,
         invalid("folderPath", "initialize_workspace",
                 "command initialize_workspace missing required key folderPath")},
        {"initialize_workspace", {{"folderPath", "/w"}, {"projectName", "P"}}, "project-manager",
         false, "json:null", {"/w", "P"}},
        {"create_sequence_with_settings", {{"name", "Seq"}, {"width", 1.5}}, "main", false,
         invalid("width", "create_sequence_with_settings", "invalid type: floating point `1.5`, expected u32")},
        {"create_sequence_with_settings", {{"name", "Seq"}, {"width", -4}}, "main", false,
         invalid("width", "create_sequence_with_settings", "invalid value: integer `-4`, expected u32")},
        {"create_sequence_with_settings", create, "main", false, "json:[\"ok\"]",
         {"session", "Seq", 1920, 1080, 30.0, nullptr, nullptr, nullptr}},
        {"render_timeline_clip", {{"sequenceId", "nope"}}, "main", false,
         invalid("sequenceId", "render_timeline_clip", "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1")},
        {"render_timeline_clip",
         {{"sequenceId", uuid}, {"clipId", uuid}, {"expectedProjectRoot", "/p"}, {"startSecs", 1}},
         "main", false, "json:[\"ok\"]",
         {"app", "session", "managed", "managed", uuid, uuid, "/p", 1.0, nullptr}},
        {"agent_execute_client_tool_cmd",
         {{"sessionId", "s"}, {"toolCallId", "t"}, {"name", "n"}, {"arguments", nullptr}}, "main",
         false, "json:[\"ok\"]", {"app", "session", "managed", "s", "t", "n", nullptr}},
        {"agent_execute_client_tool_cmd", {{"sessionId", "s"}, {"toolCallId", "t"}, {"name", "n"}},
         "main", false,
         invalid("arguments", "agent_execute_client_tool_cmd",
                 "command agent_execute_client_tool_cmd missing required key arguments")},
        {"load_render_queue", json::object(), "editor-3", false,
         "error:" + json_string("the project window editor-3 has closed; `load_render_queue` acts on no project")},
        {"resolve_project_sync_conflict", {{"strategy", "s"}, {"expectedProjectId", "p"}}, "main",
         true, "error:" + kFailureAnswer.at(FailureForm::tavik_error),
         {"app", "session", "managed", "s", "p"}},
        {"open_shared_project",
         {{"projectId", "p"}, {"name", "n"}, {"teamId", "t"}, {"ownershipKind", "team"}}, "main",
         true, "error:" + kFailureAnswer.at(FailureForm::message),
         {"app", "session", "managed", "p", "n", "t", "team"}},
        // Projects, sync, AI studio, edits and overlays.
        {"open_project", {{"path", "/p"}}, "editor-3", false,
         "error:" + json_string("the project window editor-3 has closed; `open_project` acts on no project")},
        {"set_project_sync_enabled", {{"expectedProjectId", "p"}}, "main", false,
         invalid("enabled", "set_project_sync_enabled",
                 "command set_project_sync_enabled missing required key enabled")},
        {"copy_personal_project_to_team",
         {{"sourceProjectId", "a"}, {"projectId", "b"}, {"teamId", "t"}, {"name", "n"},
          {"expectedAccountId", nullptr}},
         "main", false, R"(json:{"raw": [1, 2]})",
         {"app", "managed", "a", "b", "t", "n", nullptr, nullptr}},
        {"edit_sequence", {{"command", {{"type", "noop"}}}}, "main", false,
         R"(json:{"raw": [1, 2]})", {"session", {{"type", "noop"}}, nullptr, nullptr, nullptr}},
        {"cleanup_ai_studio_media", {{"referencedIds", json::array()}}, "main", false, "json:7",
         {"app", "session", json::array()}},
        {"v2v_extract_frame_to_temp", {{"sourcePath", "/s"}, {"timeSecs", 3}}, "main", false,
         "json:7", {"session", "managed", "managed", "/s", 3.0}},
        {"v2v_extract_frame_to_temp", {{"sourcePath", "/s"}, {"timeSecs", 2.5}}, "main", false,
         "json:7", {"session", "managed", "managed", "/s", 2.5}},
        {"init_team_directory_project",
         {{"root", "/r"}, {"name", "n"}, {"teamId", "t"}, {"projectId", "p"}}, "main", true,
         "error:" + kFailureAnswer.at(FailureForm::message)},
        {"init_directory_project", {{"root", "/r"}, {"name", "n"}}, "main", true,
         "error:" + kFailureAnswer.at(FailureForm::tavik_error)},
        // Collaboration, agents, preview and editing.
        {"collab_send_presence", {{"payload", nullptr}}, "main", false, "json:null", {nullptr}},
        {"collab_send_presence", json::object(), "main", false,
         invalid("payload", "collab_send_presence",
                 "command collab_send_presence missing required key payload")},
        {"collab_document_keep", {{"projectId", "p"}, {"docKey", "d"}, {"state", 5}}, "main", false,
         invalid("state", "collab_document_keep", "invalid type: integer `5`, expected a string")},
        {"get_runtime_cache_status", {{"anything", 1}}, "main", false, "json:[\"ok\"]", json::array()},
        {"stop_loudness_stream", std::vector<std::uint8_t>{1, 2}, "main", false, "json:null",
         json::array()},
        // Windows, sessions, updates and local control.
        {"start_skill_install", {{"cols", 80}, {"rows", 24}, {"output", 5}}, "main", false,
         invalid("output", "start_skill_install",
                 "invalid channel reference 5, expected a string of the form tavik-channel:<id>")},
        {"start_skill_install", {{"cols", 80}, {"rows", 24}, {"output", "tavik-channel:x"}}, "main",
         false,
         invalid("output", "start_skill_install",
                 "invalid channel reference \"tavik-channel:x\", expected a string of the form "
                 "tavik-channel:<id>")},
        {"start_skill_install", {{"cols", 65536}, {"rows", 24}, {"output", "tavik-channel:1"}},
         "main", false, invalid("cols", "start_skill_install", "invalid value: integer `65536`, expected u16")},
        {"ack_crash_marker", std::vector<std::uint8_t>{1}, "main", false,
         invalid("incidentId", "ack_crash_marker",
                 "command ack_crash_marker expected a value for key incidentId but the IPC call "
                 "used a bytes payload")},
    };
    sessions->closed_editors.insert("editor-3");
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (std::holds_alternative<json>(CallBody(c.body)) ? c.body.dump() : ""));
        Trace& t = trace(c.command);
        t.reset();
        t.fail = c.fail;
        CallBody body = c.body;
        if (c.command == "stop_loudness_stream") body = std::vector<std::uint8_t>{1, 2};
        if (c.command == "ack_crash_marker") body = std::vector<std::uint8_t>{1};
        const std::string got = call_text(c.command, body, c.label);
        EXPECT_EQ(got, c.answer);
        if (c.passed.is_null()) {
            if (got.starts_with("error:") && !c.fail) {
                EXPECT_TRUE(t.calls.empty());
            }
        } else {
            ASSERT_EQ(t.calls.size(), 1u);
            EXPECT_EQ(t.calls[0], c.passed);
            EXPECT_EQ(t.calls[0].dump(), c.passed.dump());  // 30 arrives as 30.0
        }
    }
}

// The missing-state message names the key and the command, for a managed
// type that was never registered.
TEST_F(Rows, AnUnregisteredManagedStateAnswersTheMissingStateMessage) {
    for (std::string_view command : {"get_update_lifecycle_state", "check_ffmpeg_available"}) {
        const CommandRow* row = find_row(command);
        EXPECT_EQ(call_text(command, json::object(), "main", &no_state),
                  "error:" + json_string(missing_message(*row, row->args()[0])));
        EXPECT_TRUE(trace(command).calls.empty());
    }
}

// ---- binding refusals ----------------------------------------------------------

TEST(Bind, AReaderListOrFunctionThatDiffersFromTheRowIsRefused) {
    CommandDispatcher d;
    auto recover = [](platform::AppHandle*, const std::string&) -> std::expected<void, std::string> {
        return {};
    };
    auto refused = [](const Result<void>& r) { return r ? std::string("bound") : r.error().to_string(); };
    auto expect_refused = [&](const Result<void>& r, std::string_view why) {
        const std::string text = refused(r);
        EXPECT_NE(text.find(why), std::string::npos) << text;
    };
    expect_refused(bind_command(d, "recover_window", recover, arg::app("app"), arg::json<std::string>("Label")),
                   "argument 2 is `label` (string) in the row but `Label` (string) in the binding");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*, const auto&) -> std::expected<void, std::string> { return {}; },
                        arg::app("app"), arg::optional<std::string>("label")),
                   "`label` (string, optional) in the binding");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*, std::uint32_t) -> std::expected<void, std::string> { return {}; },
                        arg::app("app"), arg::json<std::uint32_t>("label")),
                   "`label` (u32) in the binding");
    expect_refused(bind_command(d, "recover_window", [](const std::string&, platform::AppHandle*) -> std::expected<void, std::string> { return {}; },
                        arg::json<std::string>("label"), arg::app("app")),
                   "argument 1 is `app` (application handle) in the row but `label` (string)");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*) -> std::expected<void, std::string> { return {}; },
                        arg::app("app")),
                   "argument 2 `label` (string) of the row has no reader");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*, const std::string&, bool) -> std::expected<void, std::string> { return {}; },
                        arg::app("app"), arg::json<std::string>("label"), arg::json<bool>("force")),
                   "the row reads 2 arguments; argument 3 `force` (boolean) is extra");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*, const std::string&) { return 1u; },
                        arg::app("app"), arg::json<std::string>("label")),
                   "the row answers null, the function a bare string or number");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*, const std::string&) -> Result<void> { return {}; },
                        arg::app("app"), arg::json<std::string>("label")),
                   "the row's failure form is plain message, the function's TavikError");
    expect_refused(bind_command(d, "recover_window", [](platform::AppHandle*, const std::string&) -> runtime::Task<std::expected<void, std::string>> { co_return std::expected<void, std::string>{}; },
                        arg::app("app"), arg::json<std::string>("label")),
                   "the row is synchronous, the function asynchronous");
    expect_refused(bind_command(d, "confirm_app_quit", [] {}), "no command row declares it");
    expect_refused(bind_command(d, "no_such_command", [] {}), "no command row declares it");

    // Nothing was registered by the refusals; the first matching binding
    // takes the row and a second is refused.
    FakeApp app;
    Recorder before;
    ASSERT_TRUE(d.invoke(testing::make_call("recover_window", json{{"label", "x"}}, "main", &app, before)));
    EXPECT_EQ(show(before.wait()),
              R"(error:{"code":"Internal","details":"command `recover_window` is not available yet: Application shell and start-up is not built"})");
    ASSERT_TRUE(bind_command(d, "recover_window", recover, arg::app("app"), arg::json<std::string>("label")));
    expect_refused(bind_command(d, "recover_window", recover, arg::app("app"), arg::json<std::string>("label")),
                   "it already has a body");
}

// ---- the optional FieldOrder reader -----------------------------------------------

TEST(FieldOrderArgument, ReadsTheNameOrTheOneKeyFormAndRefusesTheRest) {
    using types::FieldOrder;
    struct Case {
        CallBody body;
        std::optional<FieldOrder> read;  // when it reads
        std::string reason;              // when it fails
    };
    const std::vector<Case> cases = {
        {json{{"fieldOrder", "upper_first"}}, FieldOrder::UpperFirst, ""},
        {json{{"fieldOrder", "progressive"}}, FieldOrder::Progressive, ""},
        {json{{"fieldOrder", "UPPER_FIRST"}}, std::nullopt,
         "unknown variant `UPPER_FIRST`, expected one of `progressive`, `upper_first`, `lower_first`"},
        {json{{"fieldOrder", "upperFirst"}}, std::nullopt,
         "unknown variant `upperFirst`, expected one of `progressive`, `upper_first`, `lower_first`"},
        {json{{"fieldOrder", nullptr}}, std::nullopt, ""},
        {json::object(), std::nullopt, ""},
        {json{{"fieldOrder", {{"lower_first", nullptr}}}}, FieldOrder::LowerFirst, ""},
        {json{{"fieldOrder", {{"lower_first", 1}}}}, std::nullopt, "invalid type: integer `1`, expected unit"},
        {json{{"fieldOrder", {{"lower_first", nullptr}, {"upper_first", nullptr}}}}, std::nullopt,
         "invalid value: map, expected map with a single key"},
        {json{{"fieldOrder", json::object()}}, std::nullopt,
         "invalid value: map, expected map with a single key"},
        {json{{"fieldOrder", 2}}, std::nullopt, "invalid type: integer `2`, expected string or map"},
        {std::vector<std::uint8_t>{1}, std::nullopt,
         "command create_sequence_with_settings expected a value for key fieldOrder but the IPC "
         "call used a bytes payload"},
    };
    const auto reader = arg::optional<FieldOrder>("fieldOrder");
    EXPECT_EQ(reader.spec, (ArgSpec{"fieldOrder", ArgKind::record, true}));
    for (const Case& c : cases) {
        Recorder r;
        IpcCall call = testing::make_call("create_sequence_with_settings", c.body, "main", nullptr, r);
        auto got = reader.read(call);
        if (c.reason.empty()) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, c.read);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message,
                      "invalid args `fieldOrder` for command `create_sequence_with_settings`: " + c.reason);
        }
        call.reply.answer(null_answer());
    }
}

}  // namespace
}  // namespace tavik::ipc
