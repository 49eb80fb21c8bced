// Picture looks through the dispatcher, against the stand-in `claude`
// (support/fake_agents/claude) on a PATH of its own: the pictures travel
// inline in the one input line, refused paths start nothing, the look
// folder goes, looks take turns, and a look that never answers is killed at
// its time limit (on an injected clock) without holding up the next one.

#include "commands/local_agent/look.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_agent {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string base64_of(const fs::path& path) {
    const std::string command = "base64 -w0 '" + path.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

class LocalAgentLook : public ::testing::Test {
protected:
    void SetUp() override {
        const auto registered = register_look_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
        fs::create_directories(dir_.path() / "bin");
        fs::create_directories(dir_.path() / "run");
        fs::create_symlink(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude",
                           dir_.path() / "bin" / "claude");
        root_ = dir_.path() / "Film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(sessions_->main()->state(), (root_ / ".tavik" / "project.tavik").string()));
        test::write_text(root_ / "a.PNG", std::string("\x89PNG first\0bytes", 17));
        test::write_text(root_ / "b.webp", "RIFF second");
    }
    void TearDown() override { tavik::local_agent::look::set_look_clock_for_testing({}); }

    void scenario(const json& steps) { test::write_text(dir_.path() / "scenario.json", json{{"steps", steps}}.dump()); }
    std::string look(const std::string& model, const std::vector<std::string>& images) {
        ipc::testing::Recorder recorder;
        const json args{{"model", model}, {"instructions", "Answer in JSON."}, {"message", "Which is sharper?"},
                        {"images", images}};
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("local_agent_look", args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::vector<json> logged() const {
        std::vector<json> lines;
        std::ifstream in(dir_.path() / "log.jsonl");
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
    std::size_t starts() const {
        std::size_t n = 0;
        for (const auto& line : logged()) n += line.contains("argv") ? 1 : 0;
        return n;
    }
    bool look_folders_left() const {
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "run")) {
            if (entry.path().filename().string().starts_with("tavik-look-")) return true;
        }
        return false;
    }
    static std::string answer(std::string_view text) { return "json:" + ipc::testing::json_string(text); }
    static std::string failure(std::string_view text) { return "error:" + ipc::testing::json_string(text); }

    test::ScratchDir dir_{"local-agent-look"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv run_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
    test::ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
    test::ScopedEnv log_{"FAKE_CLAUDE_LOG", (dir_.path() / "log.jsonl").string()};
    test::ScopedEnv scenario_{"FAKE_CLAUDE_SCENARIO", (dir_.path() / "scenario.json").string()};
    fs::path root_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(LocalAgentLook, EveryPictureTravelsInlineInTheOneInputLine) {
    scenario({{{"result", {{"result", "the first"}}}}});
    EXPECT_EQ(look("local:claude:opus:x", {(root_ / "a.PNG").string(), (root_ / "b.webp").string()}),
              answer("the first"));
    const auto lines = logged();
    const auto stdin_line = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("stdin"); });
    ASSERT_NE(stdin_line, lines.end());
    const json expected{{"type", "user"},
                        {"message",
                         {{"role", "user"},
                          {"content",
                           {{{"type", "text"}, {"text", "Which is sharper?"}},
                            {{"type", "image"},
                             {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", base64_of(root_ / "a.PNG")}}}},
                            {{"type", "image"},
                             {"source",
                              {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", base64_of(root_ / "b.webp")}}}}}}}}};
    EXPECT_EQ((*stdin_line)["stdin"], expected);
    const auto argv = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("argv"); });
    ASSERT_NE(argv, lines.end());
    const auto& args = (*argv)["argv"];
    EXPECT_EQ(args[args.size() - 2], "--model");
    EXPECT_EQ(args.back(), "opus:x");
    EXPECT_TRUE((*argv)["cwd"].get<std::string>().find("tavik-look-") != std::string::npos) << *argv;
    const auto prompt = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("system_prompt"); });
    ASSERT_NE(prompt, lines.end());
    EXPECT_EQ((*prompt)["system_prompt"], "Answer in JSON.");
    EXPECT_FALSE(look_folders_left());

    // No model name: no --model; no pictures: the text block alone.
    EXPECT_EQ(look("local:claude:", {}), answer("the first"));
    EXPECT_EQ(logged().back().value("stdin_closed", false), true);
}

TEST_F(LocalAgentLook, ARefusedPictureStartsNothing) {
    scenario({{{"result", {{"result", "never"}}}}});
    const fs::path missing = root_ / "gone.png";
    EXPECT_EQ(look("local:claude", {(root_ / "a.PNG").string(), missing.string()}),
              failure("read " + missing.string() + ": No such file or directory"));
    test::write_text(dir_.path() / "outside.png", "\x89PNG");
    const std::string outside = look("local:claude", {(dir_.path() / "outside.png").string()});
    EXPECT_TRUE(outside.starts_with("error:\"read " + (dir_.path() / "outside.png").string() + ": ")) << outside;
    // A link inside the project that leads out is judged by where it leads.
    fs::create_symlink(dir_.path() / "outside.png", root_ / "inside.png");
    EXPECT_TRUE(look("local:claude", {(root_ / "inside.png").string()}).starts_with("error:\"read ")) << "a link out";
    fs::create_directories(root_ / "dir.png");
    EXPECT_TRUE(look("local:claude", {(root_ / "dir.png").string()}).starts_with("error:\"read "));
    // One byte over the size a look reads (a sparse file: nothing written).
    test::write_text(root_ / "big.png", "");
    fs::resize_file(root_ / "big.png", tavik::local_agent::look::kMaxLookPicture + 1);
    const std::string big = look("local:claude", {(root_ / "big.png").string()});
    EXPECT_TRUE(big.starts_with("error:\"read " + (root_ / "big.png").string() + ": ")) << big;
    EXPECT_EQ(starts(), 0u) << "nothing was spawned";
    EXPECT_FALSE(look_folders_left());

    // The cache folder is an allowed place too.
    test::write_text(dir_.path() / "cache" / "tavik" / "frame.jpg", "jpeg");
    EXPECT_EQ(look("local:claude", {(dir_.path() / "cache" / "tavik" / "frame.jpg").string()}), answer("never"));
}

TEST_F(LocalAgentLook, IdsThatAreNotLocalBindingsAndGeminiAreRefused) {
    for (const char* id : {"claude:opus", "local:openai:x"}) {
        EXPECT_EQ(look(id, {}), failure(std::string("not a subscription model: ") + id));
    }
    EXPECT_EQ(look("local:gemini:any", {(root_ / "a.PNG").string()}),
              failure(tavik::local_agent::kGeminiRefusal));
    EXPECT_EQ(starts(), 0u);
}

TEST_F(LocalAgentLook, TwoLooksTakeTurns) {
    scenario({{{"sleep", 0.3}}, {{"result", {{"result", "ok"}}}}});
    auto first = std::async(std::launch::async, [&] { return look("local:claude", {}); });
    auto second = std::async(std::launch::async, [&] { return look("local:claude", {}); });
    EXPECT_EQ(first.get(), answer("ok"));
    EXPECT_EQ(second.get(), answer("ok"));
    // Each run logs its start, its input and its end before the next starts.
    std::vector<std::string> order;
    for (const auto& line : logged()) {
        if (line.contains("argv")) order.emplace_back("start");
        if (line.contains("stdin_closed")) order.emplace_back("end");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"start", "end", "start", "end"}));
}

TEST_F(LocalAgentLook, ALookThatNeverAnswersIsKilledAtItsLimitAndTheNextRuns) {
    scenario({{{"sleep", 600}}});
    // A clock that runs a hundred times fast: the limit passes after 1.8 s,
    // by which time the stand-in has started and is sleeping.
    const auto begun = std::chrono::steady_clock::now();
    tavik::local_agent::look::set_look_clock_for_testing([begun] {
        const auto now = std::chrono::steady_clock::now();
        return begun + (now - begun) * 100;
    });
    EXPECT_EQ(look("local:claude", {}), failure("claude did not answer the look within 180 seconds"));
    const auto lines = logged();
    const auto argv = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("argv"); });
    ASSERT_NE(argv, lines.end());
    const int pid = (*argv)["pid"].get<int>();
    EXPECT_NE(::kill(pid, 0), 0) << "the child was killed and reaped";
    EXPECT_FALSE(look_folders_left());

    tavik::local_agent::look::set_look_clock_for_testing({});
    scenario({{{"result", {{"result", "next"}}}}});
    EXPECT_EQ(look("local:claude", {}), answer("next")) << "the gate was handed on";
}

TEST_F(LocalAgentLook, AnAnswerPastTheOutputCapEndsTheLook) {
    // A result after the flood would be found if the output were read whole.
    scenario({{{"garbage_bytes", tavik::local_agent::look::kMaxLookOutput}}, {{"result", {{"result", "late"}}}}});
    EXPECT_EQ(look("local:claude", {}), failure("claude answered the look with more than 16 MiB"));
    const auto lines = logged();
    const auto argv = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("argv"); });
    ASSERT_NE(argv, lines.end());
    EXPECT_NE(::kill((*argv)["pid"].get<int>(), 0), 0) << "the child was killed and reaped";
    EXPECT_FALSE(look_folders_left());

    scenario({{{"result", {{"result", "next"}}}}});
    EXPECT_EQ(look("local:claude", {}), answer("next")) << "the gate was handed on";
}

TEST(LookReview, TheAnswerIsReadStrictlyFromTheOutputItems) {
    using tavik::local_agent::look::review_text;
    const std::string invalid = "The subscription provider returned an invalid reply.";
    const json reasoning{{"type", "reasoning"}};
    const auto message = [](std::vector<json> parts) { return json{{"type", "message"}, {"content", parts}}; };
    const auto text = [](std::string t) { return json{{"type", "output_text"}, {"text", t}}; };
    struct Case {
        std::string name;
        std::vector<json> output;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases{
        {"two messages join with nothing between", {reasoning, message({text("a ")}), message({text("b\n")})}, "a b\n"},
        {"only reasoning", {reasoning}, std::nullopt},
        {"blank text", {message({text(" \n")})}, std::nullopt},
        {"another item type", {json{{"type", "function_call"}}, message({text("x")})}, std::nullopt},
        {"a part of another type", {message({json{{"type", "refusal"}, {"refusal", "no"}}})}, std::nullopt},
        {"a message without content", {json{{"type", "message"}}}, std::nullopt},
        {"an item without a type", {json{{"text", "x"}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = review_text(c.output);
        if (c.answer) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, *c.answer) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), invalid) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavik::commands::local_agent
