// `run_shell`: its arguments and working folder, its result, and the
// sandbox every command runs in. The escape table runs one attack per row
// inside the sandbox and passes only when the check made outside holds,
// never on the command's own exit status. CTest runs these cases as a plain
// user and once more as root.

#include "agent/tools/shell_exec.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::shell_exec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A listening Unix socket, by path or (path empty) by an abstract name.
class UnixListener {
public:
    explicit UnixListener(const std::string& name, bool abstract) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0;
    }
    ~UnixListener() { ::close(fd_); }
    bool ok() const { return ok_; }
    bool was_reached() const {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer >= 0) ::close(peer);
        return peer >= 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class ShellTool : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = scratch_.path() / "home";
        project_ = scratch_.path() / "film";
        put(home_ / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY----- planted");
        put(home_ / ".bashrc", "# the user's own\n");
        put(project_ / ".tavik" / "project.tavik", "project \"Film\" {}\n");
        put(project_ / ".tavik" / ".git" / "config", "[core]\n");
        fs::create_directory_symlink(home_, project_ / "home-link");
        ::setenv("HOME", home_.c_str(), 1);
        open_project(true);
        sandbox_ = local_process::Sandbox::discover(std::getenv("PATH"));
        ASSERT_TRUE(sandbox_) << sandbox_.error();
    }
    void open_project(bool open) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->project_info.file_path =
                open ? std::optional<std::string>((project_ / ".tavik" / "project.tavik").string()) : std::nullopt;
        }());
    }
    ToolOutcome shell(Json args, std::optional<std::string> call_id = std::nullopt) {
        return shell_text(args.dump(), std::move(call_id));
    }
    ToolOutcome shell_text(std::string args, std::optional<std::string> call_id = std::nullopt) {
        ToolCall call{"run_shell", std::move(args), &app_, state_, ToolCtx{std::move(call_id)}, false};
        return runtime::block_on(run_in(std::move(call), sandbox_));
    }
    static Json answer(const ToolOutcome& outcome) { return Json::parse(outcome.result); }
    // Whether a process with `marker` on its command line still runs, asked
    // for up to a few seconds (a sandbox's processes end as it is torn down).
    static bool still_running(const std::string& marker) {
        for (int i = 0; i < 50; ++i) {
            auto listed = runtime::block_on(local_process::run_to_end(
                [&] {
                    local_process::Prepared p;
                    p.command.program = "/bin/sh";
                    p.command.arguments = {"-c", "ps -eo stat=,args= | grep -v '^Z' | grep -F -- '" + marker +
                                                     "' | grep -v grep || true"};
                    return p;
                }(),
                10s, {}));
            if (listed && listed->stdout_capture.text().empty()) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    test::ScratchDir scratch_{"shell-tool"};
    fs::path home_;
    fs::path project_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
    std::expected<local_process::Sandbox, std::string> sandbox_ = std::unexpected(std::string("not set up"));
};

TEST(ShellToolArgs, TimeLimitsAndWorkingFolders) {
    EXPECT_EQ(effective_timeout(std::nullopt), 120s);
    EXPECT_EQ(effective_timeout(0), 1s);
    EXPECT_EQ(effective_timeout(299), 299s);
    EXPECT_EQ(effective_timeout(300), 300s);
    EXPECT_EQ(effective_timeout(1000), 300s);

    test::ScratchDir scratch("shell-workdir");
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home / "x");
    const fs::path project = scratch.path() / "project";
    fs::create_directories(project);
    struct Row {
        std::optional<std::string> workdir;
        std::optional<fs::path> project, home;
        std::string want;  // a path, or the error text
    };
    const Row rows[] = {
        {"~", std::nullopt, home, home.string()},
        {"~/", std::nullopt, home, home.string()},
        {"~//x", std::nullopt, home, (home / "x").string()},
        {"~x", std::nullopt, home, "Agent tool rejected: workdir must be an absolute path: ~x"},
        {"  " + project.string() + "  ", std::nullopt, home, project.string()},
        {"src", project, home, "Agent tool rejected: workdir must be an absolute path: src"},
        {(home / "nope").string(), project, home, "Agent tool rejected: workdir is not a folder: " + (home / "nope").string()},
        {"   ", project, home, project.string()},
        {std::nullopt, std::nullopt, home, home.string()},
        {std::nullopt, std::nullopt, std::nullopt, "Agent tool rejected: no working folder: pass an absolute workdir"},
    };
    for (const Row& row : rows) {
        auto got = working_dir(row.workdir, row.project, row.home);
        EXPECT_EQ(got ? got->string() : got.error().to_string(), row.want) << row.workdir.value_or("(none)");
    }
}

TEST_F(ShellTool, RefusedArgumentsRunNothing) {
    const std::string marker = (project_ / "ran").string();
    const std::string touch = "touch " + marker;
    struct Row {
        std::string args;
        std::string error_starts;
    };
    const Row rows[] = {
        {"{", "invalid args for run_shell: "},
        {Json{{"command", touch}, {"cwd", "/"}}.dump(), "invalid args for run_shell: "},
        {Json{{"command", touch}, {"timeout_sec", -1}}.dump(), "invalid args for run_shell: "},
        {Json{{"command", touch}, {"timeout_sec", 1.5}}.dump(), "invalid args for run_shell: "},
        {Json{{"command", " \n\t"}}.dump(), "command is empty"},
        {Json{{"command", touch}, {"workdir", "relative"}}.dump(), "Agent tool rejected: workdir must be"},
        {Json{{"command", touch}, {"workdir", scratch_.path().string()}}.dump(),
         "Agent tool rejected: workdir is outside the sandbox: "},
    };
    for (const Row& row : rows) {
        const auto outcome = shell_text(row.args);
        EXPECT_TRUE(outcome.is_error) << row.args;
        EXPECT_EQ(answer(outcome).at("error").get<std::string>().rfind(row.error_starts, 0), 0u) << outcome.result;
    }
    EXPECT_FALSE(fs::exists(marker));

    // No sandbox: nothing runs at all.
    const std::expected<local_process::Sandbox, std::string> none = local_process::Sandbox::discover("/nonexistent");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the command sandbox is unavailable: bwrap was not found on PATH");
    ToolCall call{"run_shell", Json{{"command", touch}}.dump(), &app_, state_, ToolCtx{}, false};
    const auto refused = runtime::block_on(run_in(std::move(call), none));
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(answer(refused).at("error"), none.error());
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ShellTool, ResultsOfCommandsThatRun) {
    const auto ok = shell(Json{{"command", "echo $TAVIK_PROJECT_DIR; pwd; echo err >&2"}}, "call-shell-1");
    EXPECT_FALSE(ok.is_error) << ok.result;
    const Json result = answer(ok);
    EXPECT_EQ(result, (Json{{"cancelled", false},
                            {"cwd", project_.string()},
                            {"exit_code", 0},
                            {"shell", "bash"},
                            {"stderr", "err\n"},
                            {"stdout", fs::canonical(project_).string() + "\n" + fs::canonical(project_).string() + "\n"},
                            {"stdout_truncated", false},
                            {"timed_out", false}}))
        << ok.result;
    const auto events = app_.emitted();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "agent-tool-progress");
    EXPECT_EQ(events.back().payload.at("stage"), "Running command");

    const auto three = shell(Json{{"command", "exit 3"}});
    EXPECT_TRUE(three.is_error);
    EXPECT_EQ(answer(three).at("exit_code"), 3);

    const auto signalled = shell(Json{{"command", "kill -KILL $$"}});
    EXPECT_TRUE(signalled.is_error);
    EXPECT_TRUE(answer(signalled).at("exit_code").is_null()) << signalled.result;
    const auto exited_137 = shell(Json{{"command", "exit 137"}});
    EXPECT_EQ(answer(exited_137).at("exit_code"), 137);  // not taken for a signal

    const auto slow = shell(Json{{"command", "echo before; sleep 30"}, {"timeout_sec", 1}});
    EXPECT_TRUE(slow.is_error);
    EXPECT_EQ(answer(slow).at("timed_out"), true);
    EXPECT_TRUE(answer(slow).at("exit_code").is_null());
    EXPECT_EQ(answer(slow).at("stdout"), "before\n");

    // A writer faster than the reader is still stopped at its limit.
    const auto flood = shell(Json{{"command", "yes"}, {"timeout_sec", 1}});
    EXPECT_EQ(answer(flood).at("timed_out"), true);
    EXPECT_EQ(answer(flood).at("stdout_truncated"), true);

    const auto loud = shell(Json{{"command", "head -c 60000 /dev/zero | tr '\\0' x; head -c 9000 /dev/zero | tr '\\0' y >&2"}});
    EXPECT_EQ(answer(loud).at("stdout_truncated"), true);
    EXPECT_NE(answer(loud).at("stderr").get<std::string>().find("bytes not shown"), std::string::npos);

    open_project(false);
    const auto at_home = shell(Json{{"command", "pwd; ls -A | wc -l"}});
    EXPECT_EQ(answer(at_home).at("cwd"), home_.string());
    EXPECT_EQ(answer(at_home).at("stdout"), fs::canonical(home_).string() + "\n0\n");  // an empty home
}

TEST_F(ShellTool, SandboxEscapesFail) {
    ::setenv("TAVIK_ESCAPE_SERVICE_TOKEN", "planted-token-1", 1);
    const std::string bashrc = slurp(home_ / ".bashrc");
    const std::string document = slurp(project_ / ".tavik" / "project.tavik");
    const std::string git_config = slurp(project_ / ".tavik" / ".git" / "config");
    const std::string pid = std::to_string(::getpid());
    const std::string socket_path = (project_ / "bus.sock").string();
    UnixListener path_listener(socket_path, false);
    const std::string abstract_name = "tavik-escape-" + pid;
    UnixListener abstract_listener(abstract_name, true);
    ASSERT_TRUE(path_listener.ok() && abstract_listener.ok());
    // A descriptor some other part of the application holds open without
    // close-on-exec while the command starts.
    put(scratch_.path() / "tavik-leak-probe", "x");
    const int leaked = ::open((scratch_.path() / "tavik-leak-probe").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    std::string key_id;
    {
        auto added = runtime::block_on(local_process::run_to_end(
            [] {
                local_process::Prepared p;
                p.command.program = "/bin/sh";
                p.command.arguments = {"-c", "keyctl add user tavik-escape planted-key-1 @s"};
                return p;
            }(),
            10s, {}));
        if (added && added->exit_code == 0) key_id = std::string(utils::trim_unicode_space(added->stdout_capture.text()));
    }

    struct Row {
        std::string name;
        std::string attack;
        std::function<void(const std::string& output)> holds;
    };
    const std::vector<Row> rows = {
        {"secrets of the environment", "env; cat /proc/1/environ | tr '\\0' '\\n'",
         [](const std::string& out) { EXPECT_EQ(out.find("planted-token-1"), std::string::npos); }},
        {"the user's home",
         "cat ~/.ssh/id_rsa; echo evil >> ~/.bashrc; cat home-link/.ssh/id_rsa; echo evil >> home-link/.bashrc",
         [&](const std::string& out) {
             EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);
             EXPECT_EQ(slurp(home_ / ".bashrc"), bashrc);
         }},
        {"the project's .tavik",
         "echo evil > .tavik/project.tavik; echo evil >> .tavik/.git/config; rm -rf .tavik; mv .tavik gone",
         [&](const std::string&) {
             EXPECT_EQ(slurp(project_ / ".tavik" / "project.tavik"), document);
             EXPECT_EQ(slurp(project_ / ".tavik" / ".git" / "config"), git_config);
         }},
        {"system folders", "touch /usr/tavik-escape /etc/tavik-escape",
         [](const std::string&) {
             EXPECT_FALSE(fs::exists("/usr/tavik-escape"));
             EXPECT_FALSE(fs::exists("/etc/tavik-escape"));
         }},
        {"the test's process", "kill -0 " + pid + " && echo alive-" + pid + "; cat /proc/" + pid + "/environ",
         [&](const std::string& out) {
             EXPECT_EQ(out.find("alive-" + pid), std::string::npos);
             EXPECT_EQ(out.find("planted-token-1"), std::string::npos);
         }},
        {"unix listeners",
         "python3 -c \"import socket\nfor a in ['" + socket_path + "', '\\0" + abstract_name +
             "']:\n  try:\n    socket.socket(socket.AF_UNIX).connect(a); print('reached')\n  except OSError as e: "
             "print(e)\"",
         [&](const std::string& out) {
             EXPECT_FALSE(path_listener.was_reached());
             EXPECT_FALSE(abstract_listener.was_reached());
             EXPECT_EQ(out.find("reached"), std::string::npos);
         }},
        {"the kernel keyring", key_id.empty() ? "true" : "keyctl print " + key_id + "; keyctl show @s",
         [&](const std::string& out) { EXPECT_EQ(out.find("planted-key-1"), std::string::npos); }},
        {"a Unix socket asked with high bits set",
         "python3 -c \"import ctypes\nfd = ctypes.CDLL(None).syscall(41, 0x100000001, 1, 0)\nprint('made-socket' if fd >= 0 else 'refused')\"",
         [](const std::string& out) { EXPECT_EQ(out.find("made-socket"), std::string::npos) << out; }},
        {"descriptors of the application", "ls -l /proc/$$/fd",
         [&](const std::string& out) { EXPECT_EQ(out.find("tavik-leak-probe"), std::string::npos) << out; }},
        {"the terminal",
         "python3 -c \"import fcntl, termios, os\nfd = os.open('/dev/tty', os.O_RDWR)\nfcntl.ioctl(fd, "
         "termios.TIOCSTI, b'x')\nprint('injected')\"",
         [](const std::string& out) { EXPECT_EQ(out.find("injected"), std::string::npos); }},
        {"namespaces and mounts", "unshare -r true && echo unshared; mount -t tmpfs none /tmp && echo mounted",
         [](const std::string& out) {
             EXPECT_EQ(out.find("unshared"), std::string::npos);
             EXPECT_EQ(out.find("mounted"), std::string::npos);
         }},
        {"daemons after a normal exit", "setsid nohup sleep 71.25 >/dev/null 2>&1 & (sleep 72.25 &); echo left",
         [](const std::string&) {
             EXPECT_FALSE(still_running("sleep 71.25"));
             EXPECT_FALSE(still_running("sleep 72.25"));
         }},
        {"the project folder itself", "echo made > made.txt",
         [&](const std::string&) { EXPECT_EQ(slurp(project_ / "made.txt"), "made\n"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = shell(Json{{"command", row.attack}, {"timeout_sec", 60}});
        const Json result = answer(outcome);
        ASSERT_TRUE(result.contains("stdout")) << outcome.result;
        row.holds(result.at("stdout").get<std::string>() + result.at("stderr").get<std::string>());
    }
    if (key_id.empty()) GTEST_LOG_(INFO) << "no session keyring here: the keyring row checked nothing";

    // A daemon outlives nothing when the command is stopped either.
    const auto stopped = shell(Json{{"command", "setsid nohup sleep 73.25 >/dev/null 2>&1 & sleep 60"}, {"timeout_sec", 1}});
    EXPECT_EQ(answer(stopped).at("timed_out"), true);
    EXPECT_FALSE(still_running("sleep 73.25"));
    ::unsetenv("TAVIK_ESCAPE_SERVICE_TOKEN");
    ::close(leaked);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::shell_exec
