// `execute_python` under the command sandbox with a stand-in `uv` where the
// runtime installer looks for it: arguments, run folders, results, the
// package checks and uv's command line, and the tool bridge with the real
// helper module against the real listener.

#include "agent/tools/python_exec.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/python_runtime.hpp"
#include "agent/tools/python_tool_server.hpp"
#include "media_embeddings/bootstrap.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::python_exec {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(PythonRuntime, PackagesAndUvsCommandLine) {
    using python_runtime::check_packages;
    EXPECT_EQ(check_packages(std::vector<std::string>(20, "scipy")), std::nullopt);
    EXPECT_EQ(check_packages(std::vector<std::string>(21, "scipy")), "at most 20 packages per script");
    EXPECT_EQ(check_packages({"  scipy>=1.13  "}), std::nullopt);
    for (const std::string bad : {std::string(201, 'a'), std::string("--index-url"), std::string(""),
                                  std::string("a\tb"), std::string("-e x"), std::string("x\xC2\x85y")}) {
        auto message = check_packages({"ok", " " + bad + " "});
        ASSERT_TRUE(message) << bad;
        EXPECT_EQ(message->rfind("not a PyPI requirement: " + Json(bad).dump(), 0), 0u) << *message;
    }

    EXPECT_EQ(python_runtime::arguments({}, {"python", "script.py"}),
              (std::vector<std::string>{"--no-config", "run", "--managed-python", "--python", "3.12", "--no-project",
                                        "--with", "pillow==12.1.1", "--with", "numpy==2.4.2", "python", "script.py"}));
    EXPECT_EQ(python_runtime::requirements({" scipy "}), (std::vector<std::string>{"pillow", "numpy", "scipy"}));

    ::setenv("PYTHONPATH", "/users/own", 1);
    ::setenv("HF_TOKEN", "hf-secret", 1);
    const auto command = python_runtime::uv_run("/rt/uv", "/rt", "/run", {}, {"python", "-c", ""});
    std::map<std::string, std::string> env(command.command.environment.begin(), command.command.environment.end());
    EXPECT_EQ(env.at("PYTHONPATH"), "/rt/lib");
    EXPECT_EQ(env.at("UV_CACHE_DIR"), "/rt/uv-cache");
    EXPECT_EQ(env.at("UV_PYTHON_INSTALL_DIR"), "/rt/python");
    EXPECT_FALSE(env.contains("HF_TOKEN"));
    EXPECT_EQ(command.options.working_dir, fs::path("/run"));
    ::unsetenv("PYTHONPATH");
    ::unsetenv("HF_TOKEN");
}

TEST(PythonToolServer, RequestLines) {
    using python_tool_server::parse_request;
    const std::string nonce = "n-1";
    auto plain = parse_request(R"({"nonce":"n-1","tool":"get_project_model"})" "\n", nonce);
    ASSERT_TRUE(plain);
    EXPECT_EQ((std::pair{plain->tool, plain->args}), (std::pair<std::string, std::string>{"get_project_model", "{}"}));
    EXPECT_EQ(parse_request(R"({"nonce":"n-1","tool":"t","args":{"b":1,"a":[2]}})", nonce)->args, R"({"a":[2],"b":1})");
    EXPECT_EQ(parse_request(R"({"nonce":"n-2","tool":"t"})", nonce).error(), "bad request: wrong nonce");
    EXPECT_EQ(parse_request(R"([1])", nonce).error(), "bad request: wrong nonce");
    EXPECT_EQ(parse_request(R"({"nonce":"n-1","tool":3})", nonce).error(), "bad request: no tool");
    EXPECT_EQ(parse_request("", nonce).error().rfind("bad request: ", 0), 0u);
}

class PythonTool : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (scratch_.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch_.path() / "cache").c_str(), 1);
        ::setenv("HOME", (scratch_.path() / "home").c_str(), 1);
        fs::create_directories(scratch_.path() / "home");
        auto root = python_runtime::runtime_root();
        ASSERT_TRUE(root);
        root_ = *root;
        const fs::path uv = ::tavik::media_embeddings::bootstrap::executable(root_);
        fs::create_directories(uv.parent_path());
        fs::copy_file(fs::path(TAVIK_TEST_DATA_DIR).parent_path() / "support" / "stand_in_uv.py", uv);
        sandbox_ = local_process::Sandbox::discover(std::getenv("PATH"));
        ASSERT_TRUE(sandbox_) << sandbox_.error();
    }
    ToolOutcome python(Json args) {
        ToolCall call{"execute_python", args.dump(), &app_, state_, ToolCtx{}, false};
        return runtime::block_on(run_in(std::move(call), sandbox_));
    }
    static Json answer(const ToolOutcome& outcome) { return Json::parse(outcome.result); }
    std::size_t run_folders() const {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(scratch_.path() / "cache" / "tavik" / "agent-python-runs", ec), end;
             !ec && it != end; it.increment(ec)) {
            ++n;
        }
        return n;
    }
    void set_media(std::vector<types::MediaItem> items) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->media_items = std::move(items);
        }());
    }

    test::ScratchDir scratch_{"python-tool"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
    std::expected<local_process::Sandbox, std::string> sandbox_ = std::unexpected(std::string("not set up"));
};

TEST_F(PythonTool, ScriptsRunAndAnswer) {
    const auto one = python(Json{{"code", "print(1)"}});
    ASSERT_FALSE(one.is_error) << one.result;
    const Json result = answer(one);
    EXPECT_EQ(result.at("stdout"), "1\n");
    EXPECT_EQ(result.at("exit_code"), 0);
    EXPECT_EQ(result.at("files"), Json::array());
    EXPECT_EQ(result.at("tool_calls"), 0);
    const fs::path run_dir = result.at("run_dir").get<std::string>();
    EXPECT_EQ(run_dir.parent_path().filename(), "agent-python-runs");
    std::ifstream script(run_dir / "script.py");
    const std::string written(std::istreambuf_iterator<char>(script), {});
    EXPECT_EQ(written, "print(1)");

    const auto two = python(Json{{"code", "import sys\nsys.stderr.write('bad')\nsys.exit(2)"}});
    EXPECT_TRUE(two.is_error);
    EXPECT_EQ(answer(two).at("exit_code"), 2);
    EXPECT_EQ(answer(two).at("stderr"), "bad");

    const auto many = python(Json{{"code", "import os\nos.mkdir('plots')\nfor i in range(60): open(f'f{i:02}.txt', 'w')"}});
    const Json files = answer(many).at("files");
    EXPECT_EQ(files.size(), 50u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));

    const auto slow = python(Json{{"code", "import time\nprint('start', flush=True)\ntime.sleep(60)"}, {"timeout_sec", 1}});
    EXPECT_TRUE(slow.is_error);
    EXPECT_EQ(answer(slow).at("timed_out"), true);
    EXPECT_TRUE(answer(slow).at("exit_code").is_null());

    const auto resolver = python(Json{{"code", "print(1)"}, {"packages", {"no-such-package"}}});
    EXPECT_TRUE(resolver.is_error);
    EXPECT_NE(answer(resolver).at("error").get<std::string>().find("Agent tool rejected: could not install no-such-package: "),
              std::string::npos)
        << resolver.result;
}

TEST_F(PythonTool, RefusalsWriteNothing) {
    const std::size_t before = run_folders();
    std::vector<types::MediaItem> items;
    for (int i = 0; i < 21; ++i) {
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_name = "clip" + std::to_string(i) + ".mov";
        item.file_path = (scratch_.path() / item.file_name).string();
        items.push_back(item);
    }
    items[3].is_offline = true;
    set_media(items);
    std::vector<std::string> handles;
    for (const auto& item : items) handles.push_back(item.file_name);
    struct Row {
        Json args;
        std::string error;
    };
    const std::vector<Row> rows = {
        {Json{{"code", "print(1)"}, {"media", handles}}, "Agent tool rejected: at most 20 media per script"},
        {Json{{"code", "print(1)"}, {"media", {"clip3.mov"}}},
         "Agent tool rejected: clip3.mov is offline: its file is missing from disk"},
        {Json{{"code", "print(1)"}, {"timeout", 5}}, "invalid args for execute_python: "},
        {Json{{"code", "  \n"}}, "code is empty"},
        {Json{{"code", "print(1)"}, {"packages", {"-e x"}}}, "not a PyPI requirement: \"-e x\""},
        {Json{{"code", "print(1)"}, {"packages", {std::string(201, 'p')}}}, "not a PyPI requirement: "},
    };
    for (const Row& row : rows) {
        const auto outcome = python(row.args);
        EXPECT_TRUE(outcome.is_error);
        EXPECT_EQ(answer(outcome).at("error").get<std::string>().rfind(row.error, 0), 0u) << outcome.result;
    }
    EXPECT_EQ(run_folders(), before);

    // The same handle twice is one entry; the script may open the file.
    std::ofstream(items[0].file_path) << "frames";
    const auto read = python(Json{{"code", "import tavik_tools\nprint(open(tavik_tools.media('clip0.mov')).read())"},
                                  {"media", {"clip0.mov", "clip0.mov"}}});
    ASSERT_FALSE(read.is_error) << read.result;
    EXPECT_EQ(answer(read).at("stdout"), "frames\n");
    std::ifstream inputs(fs::path(answer(read).at("run_dir").get<std::string>()) / "inputs.json");
    const std::string inputs_text(std::istreambuf_iterator<char>(inputs), {});
    const Json expected_inputs = {{"clip0.mov", items[0].file_path}};
    EXPECT_EQ(inputs_text, expected_inputs.dump());
}

TEST_F(PythonTool, TheBridgeBackToTheTools) {
    std::vector<std::string> seen;
    ScopedToolRunner echo("scene_get", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        seen.push_back(call.args);
        if (call.args.find("fail") != std::string::npos) co_return ToolOutcome{R"({"error":"x broke"})", true};
        co_return ToolOutcome{call.args == "{}" ? R"({"ok":true})" : "plain text", false};
    });
    const std::string code = R"PY(import json, os, socket, tavik_tools
print(tavik_tools.call("scene_get"))
print(tavik_tools.call("scene_get", name="n"))
try:
    tavik_tools.call("scene_get", fail=True)
except tavik_tools.TavikToolError as e:
    print("failed:", e)
try:
    tavik_tools.call("run_shell", command="id")
except tavik_tools.TavikToolError as e:
    print("shell:", e)
try:
    tavik_tools.media("nope")
except KeyError as e:
    print("media:", e)
def raw(line):
    with socket.create_connection(("127.0.0.1", int(os.environ["TAVIK_TOOLS_PORT"]))) as s:
        s.sendall(line)
        return json.loads(s.makefile("rb").readline())
print("nonce:", raw(b'{"nonce":"wrong","tool":"scene_get"}\n')["result"])
print("long:", raw(b'{"nonce":"' + os.environ["TAVIK_TOOLS_NONCE"].encode() + b'","tool":"scene_get","pad":"' + b"x" * 1048576 + b'"}\n')["result"][:20])
for i in range(46):
    tavik_tools.call("scene_get")
try:
    tavik_tools.call("scene_get")
except tavik_tools.TavikToolError as e:
    print("limit:", e)
)PY";
    const auto ran = python(Json{{"code", code}, {"media", Json::array()}});
    ASSERT_FALSE(ran.is_error) << ran.result;
    const Json result = answer(ran);
    const std::string out = result.at("stdout");
    EXPECT_NE(out.find("{'ok': True}\nplain text\nfailed: x broke\n"), std::string::npos) << out;
    EXPECT_NE(out.find("shell: a script cannot call run_shell; call it yourself\n"), std::string::npos) << out;
    EXPECT_NE(out.find("media: \"'nope' was not passed in execute_python's media list: []\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nonce: {\"error\":\"bad request: wrong nonce\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("long: {\"error\":\"bad req"), std::string::npos) << out;
    EXPECT_NE(out.find("limit: this script already made 50 tool calls\n"), std::string::npos) << out;
    EXPECT_EQ(result.at("tool_calls"), 50);  // 3 + run_shell + 46; the malformed lines and the 51st not counted
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "{}");
    EXPECT_EQ(seen[1], R"({"name":"n"})");

    // A client that connects and says nothing holds the bridge until the
    // script's deadline.
    const auto silent = python(Json{{"code", "import os, socket, time\ns = socket.create_connection(('127.0.0.1', "
                                             "int(os.environ['TAVIK_TOOLS_PORT'])))\ntime.sleep(30)"},
                                    {"timeout_sec", 2}});
    EXPECT_EQ(answer(silent).at("timed_out"), true) << silent.result;
}

TEST(PythonToolServer, TheHelperModuleCompiles) {
    test::ScratchDir scratch("tavik-tools-module");
    const fs::path module = scratch.path() / "tavik_tools.py";
    std::ofstream(module) << python_tool_server::helper_module();
    const std::string command = "python3 -m py_compile '" + module.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::python_exec
