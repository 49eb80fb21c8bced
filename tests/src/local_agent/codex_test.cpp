// The Codex app-server driver against the stand-in `codex` (support/
// fake_agents/codex, found through a temporary PATH), and the readers of
// its answers.

#include "local_agent/codex.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "local_agent/detect.hpp"
#include "utils/child_stderr_tail.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_agent::codex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class CodexAppServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        fs::create_directories(scratch_.path() / "bin");
        fs::create_symlink(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "codex",
                           scratch_.path() / "bin" / "codex");
        path_.emplace("PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin");
        log_.emplace("FAKE_CODEX_LOG", log_path().string());
        home_.emplace("CODEX_HOME", (scratch_.path() / "codex-home").string());
        claudecode_.emplace("CLAUDECODE", "1");
        auto found = detect::find_binary(LocalProvider::Codex);
        ASSERT_TRUE(found);
        program_ = *found;
    }

    fs::path log_path() const { return scratch_.path() / "codex.log"; }

    std::vector<json> logged() const {
        std::vector<json> lines;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }

    std::unique_ptr<AppServer> start(const char* scenario, std::chrono::milliseconds wait = kRequestWait) {
        test::ScopedEnv chosen("FAKE_CODEX_SCENARIO", scenario);
        auto server = runtime::block_on(AppServer::spawn(program_, scratch_.path(), wait));
        EXPECT_TRUE(server) << server.error();
        return server ? std::move(*server) : nullptr;
    }

    static std::expected<json, std::string> ask(AppServer& server, std::string method, json params = json::object(),
                                                std::vector<std::pair<std::string, json>>* notes = nullptr) {
        return runtime::block_on(
            server.request(std::move(method), std::move(params), [notes](const std::string& m, const json& p) {
                if (notes != nullptr) notes->emplace_back(m, p);
            }));
    }

    test::ScratchDir scratch_{"codex"};
    std::optional<test::ScopedEnv> path_, log_, home_, claudecode_;
    fs::path program_;
};

TEST_F(CodexAppServer, HandshakeCommandLineAndIdsFromOne) {
    auto server = start("basic");
    ASSERT_TRUE(server);
    auto echoed = ask(*server, "echo", json{{"a", 1}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, (json{{"a", 1}}));
    ASSERT_TRUE(ask(*server, "echo"));
    EXPECT_EQ(server->last_request_id(), 3u);
    runtime::block_on(AppServer::shutdown(std::move(server)));

    const auto lines = logged();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0]["argv"], json::array({"app-server"}));
    EXPECT_EQ(fs::path(lines[0]["cwd"].get<std::string>()), fs::canonical(scratch_.path()));
    EXPECT_EQ(lines[0]["codex_home"], (scratch_.path() / "codex-home").string()) << "the user's CODEX_HOME stays";
    EXPECT_TRUE(lines[0]["claudecode"].is_null()) << "CLAUDECODE is taken out";
    EXPECT_EQ(
        lines[1]["line"],
        R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"tavik_desktop","title":"Tavik","version":"0.80.0"}}})");
    EXPECT_EQ(lines[2]["line"], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(lines[3]["line"], R"({"id":2,"jsonrpc":"2.0","method":"echo","params":{"a":1}})");
    EXPECT_EQ(json::parse(lines[4]["line"].get<std::string>())["id"], 3);
}

TEST_F(CodexAppServer, OnlyTheSameUnsignedIdAnswersAndChildRequestsAreRefused) {
    auto server = start("basic");
    ASSERT_TRUE(server);
    std::vector<std::pair<std::string, json>> notes;
    auto answered = ask(*server, "interleave", json::object(), &notes);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, (json{{"ok", true}})) << "stale, text, negative and fractional ids were dropped";
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].first, "progress");
    EXPECT_TRUE(notes[0].second.is_null()) << "a notification without params has null";
    EXPECT_EQ(notes[1].second, (json{{"n", 1}}));
    EXPECT_EQ(notes[2].first, "saw-reply");
    EXPECT_EQ(notes[2].second,
              (json{{"error", {{"code", -32601}, {"message", "item/tool/call is not supported by Tavik"}}},
                    {"id", "srv-1"},
                    {"jsonrpc", "2.0"}}));

    auto both = ask(*server, "both");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), R"(codex both: {"code":7,"message":"bad"})");
    auto neither = ask(*server, "neither");
    ASSERT_TRUE(neither);
    EXPECT_TRUE(neither->is_null());
}

TEST_F(CodexAppServer, WaitsRestartOnEveryMessageAndAHalfLineSurvivesATimeOut) {
    auto server = start("basic");
    ASSERT_TRUE(server);
    server->set_request_wait(2000ms);
    std::vector<std::pair<std::string, json>> notes;
    auto ticked = ask(*server, "slow-notes", json::object(), &notes);
    ASSERT_TRUE(ticked) << ticked.error() << " (five ticks 0.5 s apart outlast one 2 s window)";
    EXPECT_EQ(*ticked, "after ticks");
    EXPECT_EQ(notes.size(), 5u);

    // Started with the usual bound, so a slow start of the stand-in cannot
    // fail the handshake; then each wait is cut to half a second.
    auto quick = runtime::block_on(AppServer::spawn(program_, scratch_.path()));
    ASSERT_TRUE(quick) << quick.error();
    (*quick)->set_request_wait(500ms);
    auto split = ask(**quick, "split");
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error(), "codex: split timed out");
    auto rest = runtime::block_on((*quick)->next_incoming());
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(rest->kind, Incoming::Kind::response);
    EXPECT_EQ(rest->message, (json{{"id", 2}, {"result", "whole"}})) << "the first half stayed buffered";
}

TEST_F(CodexAppServer, ADeadChildIsExplainedByItsLastTwelveStderrLines) {
    auto server = start("basic");
    ASSERT_TRUE(server);
    auto died = ask(*server, "die");
    ASSERT_FALSE(died);
    std::string expected = "codex exited: ";
    for (int i = 8; i < 20; ++i) expected += "stderr line " + std::to_string(i) + (i < 19 ? "\n" : "");
    EXPECT_EQ(died.error(), expected);
    auto again = runtime::block_on(server->next_incoming());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), expected) << "every read after the end says the same";

    test::ScopedEnv silent_exit("FAKE_CODEX_SCENARIO", "exit-silently");
    auto gone = runtime::block_on(AppServer::spawn(program_, scratch_.path()));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "codex exited");
}

TEST_F(CodexAppServer, ARunawayOutputLineFailsTheReadInsteadOfGrowing) {
    auto server = start("basic");
    ASSERT_TRUE(server);
    auto flooded = ask(*server, "flood");
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error(), "codex stdout: line too long");
}

TEST(CodexStderrTail, ALineWithoutEndKeepsOnlyItsLastBytes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Spinner-style progress: carriage returns, never a line feed, far more
    // than a pipe holds; then one ordinary line.
    std::string progress;
    while (progress.size() < 200000) progress += "\rworking… " + std::to_string(progress.size());
    progress += "\rdone";
    std::thread writer([fd = fds[1], text = progress + "\nlast words\n"] {
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    auto tail = std::make_shared<utils::LineTail>(kStderrTailLines);
    runtime::block_on(utils::collect_stderr_tail(fds[0], tail));
    writer.join();
    const std::vector<std::string> lines = tail->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0].size(), utils::kStderrLineLimit + 4096);
    EXPECT_TRUE(lines[0].ends_with("\rdone"));
    EXPECT_TRUE(progress.ends_with(lines[0])) << "the end of the line, cut at a character";
    EXPECT_EQ(lines[1], "last words");
}

TEST_F(CodexAppServer, AHandshakeWithoutAnswerTimesOutAndStartFailuresAreNamed) {
    test::ScopedEnv silent("FAKE_CODEX_SCENARIO", "silent");
    auto server = runtime::block_on(AppServer::spawn(program_, scratch_.path(), 500ms));
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "codex: initialize timed out");

    auto missing = runtime::block_on(AppServer::spawn(scratch_.path() / "no-such-codex", scratch_.path()));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("spawn codex: ")) << missing.error();
}

TEST(CodexAnswers, ModelsAreReadEntryByEntry) {
    const json result = json::parse(R"({"data":[
        {"model":"m1","id":"i1","displayName":"One","description":"first","isDefault":true,
         "supportedReasoningEfforts":[{"reasoningEffort":"low"},"medium",{"other":1},{"reasoningEffort":"high"}],
         "defaultReasoningEffort":"low"},
        {"id":"i2"},
        {"model":5,"id":"i3"},
        {"model":"m4","hidden":true},
        {"model":"m5","hidden":false},
        {"model":"m6","hidden":"yes"},
        {"displayName":"no id"}
    ]})");
    const auto models = parse_models(result);
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0], (LocalModel{"m1", "One", "first", true, {"low", "high"}, "low"}));
    EXPECT_EQ(models[1], (LocalModel{"i2", "i2", "", false, {}, std::nullopt}));
    EXPECT_EQ(models[2].id, "m5");
    EXPECT_EQ(models[3].id, "m6");
    EXPECT_TRUE(parse_models(json::parse(R"({"data":{"model":"m"}})")).empty());
    EXPECT_TRUE(parse_models(json(nullptr)).empty());
}

TEST(CodexAnswers, TheSignInPromptAndItsCode) {
    struct Case {
        const char* result;
        std::optional<LoginPrompt> prompt;
    };
    const std::vector<Case> cases{
        {R"({"userCode":"AB-12","verificationUrl":"https://v","authUrl":"https://a"})",
         LoginPrompt{"https://v", "AB-12"}},
        {R"({"userCode":"AB-12","authUrl":"https://a"})", std::nullopt},
        {R"({"authUrl":"https://a"})", LoginPrompt{"https://a", std::nullopt}},
        {R"({"verificationUrl":"https://v"})", std::nullopt},
        {R"({"userCode":"","verificationUrl":""})", LoginPrompt{"", ""}},
        {R"({"userCode":5,"authUrl":"https://a"})", LoginPrompt{"https://a", std::nullopt}},
    };
    for (const auto& c : cases) {
        auto prompt = login_prompt(json::parse(c.result));
        if (c.prompt) {
            ASSERT_TRUE(prompt) << c.result;
            EXPECT_EQ(*prompt, *c.prompt) << c.result;
        } else {
            ASSERT_FALSE(prompt) << c.result;
            EXPECT_EQ(prompt.error(), "codex: login did not return a sign-in page");
        }
    }
    EXPECT_EQ(tavik::json::to_text(LoginCode{"AB-12", "https://v"}).value(), R"({"code":"AB-12","url":"https://v"})");
}

// A listener on ::1 only (IPV6_V6ONLY), the way a sign-in helper may bind.
class Ipv6OnlyListener {
public:
    Ipv6OnlyListener() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin6_port);
    }
    ~Ipv6OnlyListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(CodexPortInUse, AnIpv6OnlyListenerCountsAndAClosedPortDoesNot) {
    Ipv6OnlyListener listener;
    if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    const std::uint16_t port = listener.port();
    EXPECT_TRUE(runtime::block_on(port_in_use(port)));
    listener.close();
    EXPECT_FALSE(runtime::block_on(port_in_use(port)));
}

TEST(CodexIsolatedAuth, OnlyTheSignInFileGoesAndNothingThereIsFine) {
    test::ScratchDir data("codex-data");
    test::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    EXPECT_TRUE(clear_isolated_auth()) << "never created";
    const fs::path home = data.path() / "tavik" / "codex-agent-runtime";
    fs::create_directories(home);
    std::ofstream(home / "auth.json") << "{}";
    std::ofstream(home / "config.toml") << "x";
    ASSERT_TRUE(clear_isolated_auth());
    EXPECT_FALSE(fs::exists(home / "auth.json"));
    EXPECT_TRUE(fs::exists(home / "config.toml"));

    auto folder = remove_file_if_present(home);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("clear isolated Codex authentication: ")) << folder.error();
}

}  // namespace
}  // namespace tavik::local_agent::codex
