// Finding the application: the endpoint file and its liveness check, the
// background start and its wait, and the files and ports that are not ours.

#include "app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_fixture.hpp"
#include "http.hpp"
#include "run.hpp"
#include "tavik-control/endpoint_file.hpp"

namespace tavik::test::cli {
namespace {

using nlohmann::json;
using tavik::cli::App;
using tavik::cli::WaitClock;

// A clock that moves on by the poll interval at every sleep, with a short
// real pause so that a started child gets to run.
struct FakeClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int sleeps = 0;
    WaitClock clock() {
        return WaitClock{[this] { return now; },
                         [this](std::chrono::milliseconds pause) {
                             now += pause;
                             ++sleeps;
                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                         }};
    }
};

class CliApp : public CliHome {};

TEST_F(CliApp, StatusCostsOneExtraStatusCall) {
    ScriptedControl control;
    plant_endpoint(control.port());
    auto printed = tavik::cli::status(app());
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(printed->object["status"]["pid"], 4242);
    EXPECT_EQ(control.methods(), (std::vector<std::string>{"status", "status"}));
    // Every call carries the file's token.
    for (const auto& raw : control.raw()) EXPECT_NE(raw.find("Authorization: Bearer secret-token\r\n"), std::string::npos);
}

TEST_F(CliApp, AnErrorAnswerToStatusMarksTheFileStale) {
    ScriptedControl control([](const json&) { return rpc_error(-32000, "busy", "later"); });
    plant_endpoint(control.port());
    auto live = app().live_endpoint();
    ASSERT_TRUE(live);
    EXPECT_FALSE(*live);
    // A stale file and no program to start: unreachable, nothing started.
    auto endpoint = app().endpoint();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().code, 3);
    EXPECT_EQ(endpoint.error().message, "Tavik is not running and this tavik is not inside a Tavik install");
    EXPECT_EQ(endpoint.error().hint, "start Tavik, or set TAVIK_APP_BIN to the Tavik executable");
}

TEST_F(CliApp, ADamagedEndpointFileIsAFailureNotAStart) {
    make_data_dir();
    std::ofstream(data_dir() / "control-endpoint.json") << "{\"port\": 1";
    ::chmod((data_dir() / "control-endpoint.json").c_str(), 0600);
    ScopedEnv bin("TAVIK_APP_BIN", (scratch() / "never-run").string());
    auto endpoint = app().endpoint();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().code, 3);
    EXPECT_TRUE(endpoint.error().message.get<std::string>().starts_with("cannot read the control endpoint: "));
    EXPECT_EQ(endpoint.error().hint, "restart Tavik");
}

TEST_F(CliApp, AnEndpointFileOthersCouldHaveWrittenIsRefused) {
    ScriptedControl control;
    plant_endpoint(control.port());
    const fs::path file = data_dir() / "control-endpoint.json";
    ::chmod(file.c_str(), 0620);
    auto refused = app().live_endpoint();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.get<std::string>().find("writable by other users"), std::string::npos);
    ::chmod(file.c_str(), 0600);
    ::chmod(data_dir().c_str(), 0770);
    EXPECT_FALSE(app().live_endpoint());
    ::chmod(data_dir().c_str(), 0700);
    // A link in the file's place.
    fs::rename(file, scratch() / "real.json");
    fs::create_symlink(scratch() / "real.json", file);
    EXPECT_FALSE(app().live_endpoint());
    EXPECT_TRUE(control.requests().empty());
}

TEST_F(CliApp, AnEndpointFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    ScriptedControl control;
    plant_endpoint(control.port());
    ASSERT_EQ(::chown((data_dir() / "control-endpoint.json").c_str(), 65534, 65534), 0);
    auto refused = app().live_endpoint();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 3);
    EXPECT_NE(refused.error().message.get<std::string>().find("belongs to another user"), std::string::npos);
    EXPECT_TRUE(control.requests().empty());
}

TEST_F(CliApp, AListenerOfAnotherUserGetsNoByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user (setpriv)";
    if (!fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no setpriv or python3";
    const fs::path got = scratch() / "listener-got";
    const fs::path port_file = scratch() / "listener-port";
    ::chmod(scratch().c_str(), 0777);
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(4)\n"
        "open(sys.argv[2],'w').write(str(s.getsockname()[1]))\n"
        "s.settimeout(20)\n"
        "data=b''\n"
        "try:\n"
        "  while True:\n"
        "    c,_=s.accept(); c.settimeout(1)\n"
        "    try:\n"
        "      data+=c.recv(65536)\n"
        "    except Exception: pass\n"
        "    open(sys.argv[1],'w').write(str(len(data)))\n"
        "    c.close()\n"
        "except Exception: pass\n";
    const fs::path script_file = scratch() / "listen.py";
    std::ofstream(script_file) << script;
    ::chmod(script_file.c_str(), 0644);
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                                shell_quoted(script_file.string()) + " " + shell_quoted(got.string()) + " " +
                                shell_quoted(port_file.string()) + " >/dev/null 2>&1 & echo $!";
    const Ran started = run_shell(command);
    const pid_t listener = std::stoi(started.out);
    for (int i = 0; i < 500 && read_text(port_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string port_text = read_text(port_file);
    ASSERT_FALSE(port_text.empty());
    plant_endpoint(static_cast<std::uint16_t>(std::stoi(port_text)), "the-token");

    // The program as a user runs it; a stale file leads to a start, which
    // here is a program that exits at once with control off.
    const Ran ran = run_shell("env HOME=" + shell_quoted((scratch() / "home").string()) +
                              " XDG_DATA_HOME=" + shell_quoted((scratch() / "home" / "data").string()) +
                              " TAVIK_APP_BIN=/bin/false " + shell_quoted(tavik::test::build_paths::cli_program) +
                              " status");
    EXPECT_EQ(ran.code, 3) << ran.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::string received = read_text(got);
    // The connection may be accepted, but nothing was sent on it.
    EXPECT_TRUE(received.empty() || received == "0") << received;

    // The same refusal in-process, with its reason.
    auto answer = tavik::cli::post_json(static_cast<std::uint16_t>(std::stoi(port_text)), "/control", std::string_view("t"),
                                        json::object());
    ::kill(listener, SIGTERM);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("belongs to another user"), std::string::npos) << answer.error();
}

TEST_F(CliApp, AChildThatExitsWithControlOffEndsTheWaitAtOnce) {
    ScopedEnv bin("TAVIK_APP_BIN", "/bin/false");
    const auto start = std::chrono::steady_clock::now();
    auto endpoint = app().endpoint();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message, "Tavik is not accepting command-line control");
    EXPECT_EQ(endpoint.error().hint,
              "open Tavik → Preferences → Advanced and turn on \"Allow command-line control\"");
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(CliApp, WithControlOnTheWaitEndsAtTheDeadline) {
    make_data_dir();
    ASSERT_TRUE(control::write_preference(control::Preference{true}, data_dir()));
    ScopedEnv bin("TAVIK_APP_BIN", "/bin/false");
    FakeClock fake;
    auto endpoint = app().endpoint(fake.clock());
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message, "Tavik started but its control endpoint never appeared");
    EXPECT_EQ(fake.sleeps, 360);  // 90 s in 250 ms polls
}

TEST_F(CliApp, TheStartedChildIsFoundOnceItsEndpointAppears) {
    ScriptedControl control;
    make_data_dir();
    // A stand-in application: run in the background with null streams, it
    // writes its endpoint file a little later.
    const fs::path fake_app = scratch() / "fake-app.sh";
    control::Endpoint endpoint{control.port(), "tok", 1, "9"};
    const std::string text = *control::endpoint_text(endpoint);
    std::ofstream(fake_app) << "#!/bin/sh\n[ \"$1\" = --background ] || exit 9\n"
                            << "[ -t 1 ] && exit 8\n"
                            << "sleep 0.3\nprintf '%s' '" << text << "' > " << shell_quoted((data_dir() / "e.tmp").string())
                            << "\nchmod 600 " << shell_quoted((data_dir() / "e.tmp").string()) << "\nmv "
                            << shell_quoted((data_dir() / "e.tmp").string()) << " "
                            << shell_quoted((data_dir() / "control-endpoint.json").string()) << "\n";
    ::chmod(fake_app.c_str(), 0755);
    ScopedEnv bin("TAVIK_APP_BIN", fake_app.string());
    auto found = app().endpoint();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->port, control.port());
}

TEST_F(CliApp, AProgramThatCannotBeStartedIsUnreachable) {
    ScopedEnv bin("TAVIK_APP_BIN", (scratch() / "missing-app").string());
    auto endpoint = app().endpoint();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().code, 3);
    EXPECT_TRUE(endpoint.error().message.get<std::string>().starts_with("cannot start "));
    EXPECT_EQ(endpoint.error().hint, "set TAVIK_APP_BIN");
}

TEST_F(CliApp, CallReadsResultsErrorsAndOtherStatuses) {
    ScriptedControl control([](const json& request) -> std::string {
        const std::string method = request.value("method", "");
        if (method == "a") return rpc_result({{"x", 1}});
        if (method == "b") return http_answer(200, "{}");
        if (method == "c") return http_answer(500, R"({"error": {"message": "m", "data": {"hint": "h"}}})");
        if (method == "d") return http_answer(403, R"({"error": "browser_origin"})");
        if (method == "e") return http_answer(502, "{}");
        return {};
    });
    const control::Endpoint endpoint{control.port(), "t", 1, "v"};
    EXPECT_EQ(*tavik::cli::app::call(endpoint, "a", json::object()), json({{"x", 1}}));
    EXPECT_EQ(*tavik::cli::app::call(endpoint, "b", json::object()), json(nullptr));
    auto wire = tavik::cli::app::call(endpoint, "c", json::object());
    ASSERT_FALSE(wire);
    EXPECT_EQ(wire.error().code, 1);
    EXPECT_EQ(wire.error().hint, "h");
    auto refused = tavik::cli::app::call(endpoint, "d", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Tavik refused the request");
    auto other = tavik::cli::app::call(endpoint, "e", json::object());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, 3);
    EXPECT_EQ(other.error().message, "control endpoint answered 502");
    EXPECT_EQ(control.requests()[0], json({{"id", 1}, {"jsonrpc", "2.0"}, {"method", "a"}, {"params", json::object()}}));
}

TEST_F(CliApp, DataFolderFollowsTheApplicationId) {
    ScopedEnv id("TAVIK_APP_ID", "com.example.other");
    auto found = App::from_env();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data_dir, scratch() / "home" / "data" / "com.example.other");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    auto none = App::from_env();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "cannot find the app data directory");
    EXPECT_EQ(none.error().code, 3);
}

}  // namespace
}  // namespace tavik::test::cli
