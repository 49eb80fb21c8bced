// The command line as a run reads it, and the commands that talk to the
// control endpoint and a session, against scripted peers.

#include "run.hpp"

#include "cli_fixture.hpp"

namespace tavik::test::cli {
namespace {

using nlohmann::json;

struct RunOutput {
    int code;
    std::string text;
    json object;
};

RunOutput run_line(std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    const int code = tavik::cli::main_entry(std::move(args));
    const std::string text = ::testing::internal::GetCapturedStdout();
    return {code, text, json::parse(text, nullptr, false)};
}

// A session's MCP address: a few tools, and the arguments of every call.
class ScriptedSession {
public:
    ScriptedSession()
        : peer_([this](const std::string& raw) {
              const json request = request_body(raw);
              if (request["method"] == "tools/list") {
                  return rpc_result({{"tools",
                                      {{{"name", "look_at_sequence"},
                                        {"inputSchema",
                                         {{"properties", {{"times_tc", {{"type", "string"}}}}}, {"required", {"times_tc"}}}}},
                                       {{"name", "save_project"}},
                                       {{"name", "Status"}}}}});
              }
              const json params = request["params"];
              const std::string text = save_answer;
              if (params["name"] == "save_project") {
                  return rpc_result({{"content", {{{"type", "text"}, {"text", text}}}}});
              }
              return rpc_result({{"content", {{{"type", "text"}, {"text", params["arguments"].dump()}}}}});
          }) {}
    std::uint16_t port() const { return peer_.port(); }
    std::vector<json> calls() {
        std::vector<json> out;
        for (const auto& raw : peer_.requests()) {
            const json request = request_body(raw);
            if (request["method"] == "tools/call") out.push_back(request["params"]);
        }
        return out;
    }
    std::string save_answer = R"({"saved": true})";

private:
    RawHttpPeer peer_;
};

class CliRun : public CliHome {};

TEST_F(CliRun, CommandLineForms) {
    ScriptedSession session;
    remember_session("s1", session.port());
    struct Case {
        std::vector<std::string> args;
        int code;
        json expected;  // compared member by member
    };
    const std::vector<Case> cases = {
        {{"--session"}, 2, {{"ok", false}, {"error", "no command"}, {"hint", "tavik --help"}}},
        {{"--session", "s1", "help"}, 2, {{"error", "help needs a tool name"}, {"hint", "tavik help <tool>"}}},
        {{"call"}, 2, {{"error", "call needs a tool name"}, {"hint", "tavik call <tool> '<json>'"}}},
        {{"call", "look_at_sequence", "[1]"}, 2,
         {{"error", "arguments must be a JSON object"}, {"hint", "tavik call <tool> '{\"key\":\"value\"}'"}}},
        {{"call", "look_at_sequence", "{"}, 2, {{"error", "arguments must be a JSON object"}}},
        {{"call", "look-at-sequence"}, 0, {{"ok", true}, {"result", json::object()}}},
        {{"look-at-sequence", "--times-tc", "00:00:05:00", "--session", "s1"}, 0,
         {{"result", {{"times_tc", "00:00:05:00"}}}}},
        {{"--session", "s1", "look_at_sequence", "--times-tc", "1"}, 0, {{"result", {{"times_tc", "1"}}}}},
        {{"look_at_sequence", "--times-tc", "1", "--session"}, 0, {{"result", {{"times_tc", "1"}}}}},
        {{"look_at_sequence", "--session", "s9", "--times-tc", "1"}, 2, {{"error", "no session s9 on this machine"}}},
        {{"look_at_sequence", "stray"}, 2, {{"error", "unexpected argument \"stray\""}, {"hint", "tavik help look_at_sequence"}}},
        {{"look_at_sequence"}, 2, {{"error", "look_at_sequence needs --times-tc"}}},
        {{"STATUS"}, 2, {{"error", "no tool named STATUS in this session"}, {"hint", "tavik tools [word]"}}},
        {{"Status"}, 0, {{"ok", true}, {"result", json::object()}}},
        {{"help", "look-at-sequence"}, 0, {{"tool", "look_at_sequence"}}},
        {{"tools", "SAVE"}, 0, {{"count", 1}}},
        {{"tools", "Stat"}, 0, {{"count", 0}}},
        {{"tools"}, 0, {{"count", 3}}},
        {{"open"}, 2, {{"error", "which project?"}}},
        {{"new", "x", "--size", "1080x"}, 2,
         {{"error", "--size \"1080x\" is not WIDTHxHEIGHT"}, {"hint", "tavik new \"<name>\" --size 1080x1920"}}},
        {{"new", "x", "--size", "1x2x3"}, 2, {{"error", "--size \"1x2x3\" is not WIDTHxHEIGHT"}}},
        {{"new", "x", "--size", "-1x2"}, 2, {{"error", "--size \"-1x2\" is not WIDTHxHEIGHT"}}},
        {{"new", "x", "--fps", "29.97"}, 2,
         {{"error", "--fps \"29.97\" is not a whole number"}, {"hint", "tavik new \"<name>\" --fps 30"}}},
        {{"approve"}, 2,
         {{"error", "which card?"}, {"hint", "tavik approve <card>   — the card of a call that printed waiting_for_approval"}}},
    };
    for (const auto& c : cases) {
        const auto out = run_line(c.args);
        EXPECT_EQ(out.code, c.code) << json(c.args).dump() << "\n" << out.text;
        ASSERT_TRUE(out.object.is_object()) << out.text;
        EXPECT_EQ(out.text.back(), '\n');
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(out.object[key], value) << json(c.args).dump() << " " << key << "\n" << out.text;
        }
    }
    // Nothing refused reached the session: only the calls that succeeded.
    EXPECT_EQ(session.calls().size(), 5u);
}

TEST_F(CliRun, TheEnvironmentNamesTheSessionWhenTheLineDoesNot) {
    ScriptedSession session;
    remember_session("s1", session.port());
    ScopedEnv chosen("TAVIK_SESSION", "");
    EXPECT_EQ(run_line({"tools"}).object["error"], "no session  on this machine");
    EXPECT_EQ(run_line({"tools", "--session", "s1"}).code, 0);
}

TEST_F(CliRun, OpenNewApproveAndCloseTalkToTheEndpointAndTheSession) {
    ScriptedSession session;
    const std::string mcp_url = "http://127.0.0.1:" + std::to_string(session.port()) + "/mcp/secret";
    int started = 0;
    ScriptedControl control([&](const json& request) -> std::string {
        const std::string method = request.value("method", "");
        if (method == "session.start") {
            ++started;
            return rpc_result({{"session_id", "s" + std::to_string(started)},
                               {"mcp_url", mcp_url},
                               {"project_id", "p" + std::to_string(started)},
                               {"briefing", "# Brief " + std::to_string(started) + "\n"},
                               {"extra", 1}});
        }
        if (method == "card.answer" || method == "session.end") return rpc_result(json::object());
        return {};
    });
    plant_endpoint(control.port());
    const fs::path folder = scratch() / "proj";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, scratch() / "link");

    auto opened = run_line({"open", (scratch() / "link").string(), "--purpose", "cut"});
    ASSERT_EQ(opened.code, 0) << opened.text;
    EXPECT_EQ(opened.object["session_id"], "s1");
    EXPECT_EQ(opened.object["next"], "read the briefing, then tavik tools");
    EXPECT_EQ(opened.text.find("secret"), std::string::npos);  // the address is never printed
    const fs::path briefing = opened.object["briefing"].get<std::string>();
    EXPECT_EQ(briefing, scratch() / "run" / "tavik" / "cli-out" / "session-s1-briefing.md");
    EXPECT_EQ(read_text(briefing), "# Brief 1\n");

    auto made = run_line({"new", "Trailer", "--size", "+1080x1920", "--fps", "30"});
    ASSERT_EQ(made.code, 0) << made.text;
    auto by_id = run_line({"open", "no-such-entry"});
    ASSERT_EQ(by_id.code, 0) << by_id.text;
    auto bare = run_line({"new", "Plain"});
    ASSERT_EQ(bare.code, 0);

    std::vector<json> starts;
    for (const auto& request : control.requests()) {
        if (request["method"] == "session.start") starts.push_back(request["params"]);
    }
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0], json({{"project", {{"path", fs::canonical(folder).string()}}}, {"purpose", "cut"}}));
    EXPECT_EQ(starts[1], json({{"project", {{"new", {{"name", "Trailer"}, {"width", 1080}, {"height", 1920}, {"fps", 30}}}}},
                               {"purpose", "Command-line session"}}));
    EXPECT_EQ(starts[2]["project"], json({{"id", "no-such-entry"}}));
    EXPECT_EQ(starts[3]["project"], json({{"new", {{"name", "Plain"}}}}));
    EXPECT_EQ(tavik::cli::Sessions::load(data_dir()).current, "s4");

    auto approved = run_line({"approve", "c7", "--session", "s2"});
    ASSERT_EQ(approved.code, 0) << approved.text;
    EXPECT_EQ(approved.object["approved"], true);
    EXPECT_EQ(approved.object["next"],
              "a call's card: run the same command again for its result; a node: tavik get_task_status --node-ids c7");
    auto rejected = run_line({"reject", "c8"});
    EXPECT_EQ(rejected.object["approved"], false);

    // A save that waits for approval keeps the session open.
    session.save_answer = R"({"status": "waiting_for_approval", "card": "k"})";
    auto waiting = run_line({"close", "--summary", "done"});
    EXPECT_EQ(waiting.code, 4);
    EXPECT_EQ(waiting.object["ok"], false);
    EXPECT_EQ(waiting.object["error"], nullptr);
    EXPECT_TRUE(tavik::cli::Sessions::load(data_dir()).sessions.contains("s4"));

    session.save_answer = R"({"saved": true})";
    auto closed = run_line({"close", "--summary", "done"});
    ASSERT_EQ(closed.code, 0) << closed.text;
    EXPECT_EQ(closed.object, json({{"ok", true}, {"closed", "s4"}, {"saved", true}}));
    const std::size_t calls_before = session.calls().size();
    auto unsaved = run_line({"close", "--no-save", "--session", "s1"});
    EXPECT_EQ(unsaved.object["saved"], false);
    EXPECT_EQ(session.calls().size(), calls_before);  // --no-save never calls a tool
    const auto registry = tavik::cli::Sessions::load(data_dir());
    EXPECT_FALSE(registry.current);
    EXPECT_EQ(registry.sessions.size(), 2u);

    std::vector<json> answers;
    std::vector<json> ends;
    for (const auto& request : control.requests()) {
        if (request["method"] == "card.answer") answers.push_back(request["params"]);
        if (request["method"] == "session.end") ends.push_back(request["params"]);
    }
    EXPECT_EQ(answers, (std::vector<json>{{{"session_id", "s2"}, {"card", "c7"}, {"approve", true}},
                                          {{"session_id", "s4"}, {"card", "c8"}, {"approve", false}}}));
    EXPECT_EQ(ends, (std::vector<json>{{{"session_id", "s4"}, {"summary", "done"}},
                                       {{"session_id", "s1"}, {"summary", ""}}}));
}

TEST_F(CliRun, AnUnexpectedSessionStartAnswerRegistersNothing) {
    ScriptedControl control([](const json& request) -> std::string {
        if (request["method"] == "session.start") return rpc_result({{"session_id", "s1"}, {"mcp_url", 5}});
        if (request["method"] == "projects") return rpc_error(-32000, "could not read the projects: x", "retry tavik projects");
        return {};
    });
    plant_endpoint(control.port());
    auto out = run_line({"open", "p"});
    EXPECT_EQ(out.code, 3);
    EXPECT_TRUE(out.object["error"].get<std::string>().starts_with("unexpected session.start answer: ")) << out.text;
    EXPECT_TRUE(tavik::cli::Sessions::load(data_dir()).sessions.empty());
    auto projects = run_line({"projects"});
    EXPECT_EQ(projects.code, 1);
    EXPECT_EQ(projects.object, json({{"ok", false}, {"error", "could not read the projects: x"}, {"hint", "retry tavik projects"}}));
}

}  // namespace
}  // namespace tavik::test::cli
