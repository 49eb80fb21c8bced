#include "commands/system.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "support/spawned_program.hpp"

namespace tavik::commands::system {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using tavik::test::spawn_program;
using tavik::test::stop_program;

// A private session bus with a stand-in file manager (python-dbusmock,
// logging every call), and a stand-in xdg-open first on PATH that logs its
// arguments and exits with $FAKE_XDG_OPEN_STATUS.
class SystemCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("system-commands");
        const fs::path root = scratch_->path();
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;

        fs::create_directories(root / "bin");
        std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                                        (root / "xdg-open.log").string() +
                                                        "\"\nexit \"${FAKE_XDG_OPEN_STATUS:-0}\"\n";
        fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", ((root / "bin").string() + ":" + saved_path_).c_str(), 1);

        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        bus_pid_ = spawn_program({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, pipe_fds[1]);
        ::close(pipe_fds[1]);
        ASSERT_GT(bus_pid_, 0);
        std::string address;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        ::close(pipe_fds[0]);
        ASSERT_FALSE(address.empty());
        bus_address_ = address;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        mock_pid_ = spawn_program({"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", (root / "fm.log").string(),
                           "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1"});
        ASSERT_GT(mock_pid_, 0);
        const std::string add_method =
            "gdbus call --session -d org.freedesktop.FileManager1 -o /org/freedesktop/FileManager1 "
            "-m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.FileManager1 ShowItems ass '' '' "
            ">/dev/null 2>&1";
        bool ready = false;
        for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
            ready = std::system(add_method.c_str()) == 0;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(ready) << "the stand-in file manager did not come up";
    }
    static void TearDownTestSuite() {
        stop_program(mock_pid_);
        stop_program(bus_pid_);
        ::setenv("PATH", saved_path_.c_str(), 1);
        if (saved_bus_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
        delete scratch_;
    }
    void SetUp() override {
        std::ofstream(root() / "xdg-open.log", std::ios::trunc).close();
        std::ofstream(root() / "fm.log", std::ios::trunc).close();
        ::unsetenv("FAKE_XDG_OPEN_STATUS");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    }

    static fs::path root() { return fs::canonical(scratch_->path()); }
    static std::string launched() { return slurp(root() / "xdg-open.log"); }

    static test::ScratchDir* scratch_;
    static std::string saved_path_, saved_bus_, bus_address_;
    static pid_t bus_pid_, mock_pid_;
};
test::ScratchDir* SystemCommands::scratch_ = nullptr;
std::string SystemCommands::saved_path_, SystemCommands::saved_bus_, SystemCommands::bus_address_;
pid_t SystemCommands::bus_pid_ = -1, SystemCommands::mock_pid_ = -1;

TEST_F(SystemCommands, RevealAsksTheFileManagerOverTheBus) {
    const fs::path file = root() / "docs" / "a b.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    ASSERT_TRUE(runtime::block_on(reveal_in_finder(file.string())));
    const std::string calls = slurp(root() / "fm.log");
    EXPECT_NE(calls.find("ShowItems"), std::string::npos) << calls;
    EXPECT_NE(calls.find("file://" + root().string() + "/docs/a%20b.txt"), std::string::npos) << calls;
    EXPECT_EQ(launched(), "");
}

TEST_F(SystemCommands, WithoutAFileManagerRevealOpensTheParentFolder) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const fs::path file = root() / "docs" / "r.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    ASSERT_TRUE(runtime::block_on(reveal_in_finder(file.string())));
    EXPECT_EQ(launched(), "file://" + root().string() + "/docs\n");

    ::setenv("FAKE_XDG_OPEN_STATUS", "3", 1);
    auto failed = runtime::block_on(reveal_in_finder(file.string()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "IO error: file manager exited with status exit status: 3");
}

TEST_F(SystemCommands, OpenHandsTheCanonicalFileUriToXdgOpen) {
    const fs::path file = root() / "docs" / "-x.pdf";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "%PDF";
    fs::create_symlink(file, root() / "link.pdf");
    ASSERT_TRUE(runtime::block_on(open_file((root() / "link.pdf").string())));
    EXPECT_EQ(launched(), "file://" + root().string() + "/docs/-x.pdf\n");

    ::setenv("FAKE_XDG_OPEN_STATUS", "4", 1);
    auto failed = runtime::block_on(open_file(file.string()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "IO error: default application exited with status exit status: 4");
}

TEST_F(SystemCommands, LaunchersRefuseBeforeAnythingStarts) {
    const fs::path script = root() / "run.sh";
    std::ofstream(script) << "#!/bin/sh\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path launcher = root() / "app.Desktop";
    std::ofstream(launcher) << "[Desktop Entry]\nExec=true\n";
    struct Case {
        std::string path;
        bool reveal_too;  // refused by reveal as well (opening alone refuses programs)
    };
    const std::vector<Case> cases = {
        {"-x", true}, {"relative/file.txt", true}, {"   ", true}, {"", true},
        {(root() / "missing.txt").string(), true}, {script.string(), false}, {launcher.string(), false},
    };
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.path + "'");
        auto opened = runtime::block_on(open_file(c.path));
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().as<error_kind::Io>(), nullptr) << opened.error().to_string();
        if (c.reveal_too) {
            EXPECT_FALSE(runtime::block_on(reveal_in_finder(c.path)));
        }
        EXPECT_EQ(launched(), "");
    }
    EXPECT_EQ(runtime::block_on(open_file("   ")).error().to_string(), "IO error: open_file: empty path");
    EXPECT_EQ(runtime::block_on(reveal_in_finder("   ")).error().to_string(), "IO error: reveal_in_finder: empty path");
}

TEST_F(SystemCommands, LaunchersThroughTheDispatcher) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    test::FakeShell& shell = test::FakeShell::make();
    auto call = [&](const std::string& command, const std::string& path) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call(command, nlohmann::json{{"path", path}}, "main", &shell, r)));
        return ipc::testing::show(r.wait());
    };
    const fs::path file = root() / "docs" / "shown.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    EXPECT_EQ(call("reveal_in_finder", file.string()), "json:null");
    EXPECT_NE(slurp(root() / "fm.log").find("file://" + root().string() + "/docs/shown.txt"), std::string::npos);
    EXPECT_EQ(call("open_file", file.string()), "json:null");
    EXPECT_EQ(launched(), "file://" + root().string() + "/docs/shown.txt\n");

    std::ofstream(root() / "xdg-open.log", std::ios::trunc).close();
    EXPECT_EQ(call("open_file", "-x"),
              R"(error:{"code":"Io","details":"open_file: not an absolute path: '-x'"})");
    EXPECT_EQ(call("reveal_in_finder", "  "), R"(error:{"code":"Io","details":"reveal_in_finder: empty path"})");
    EXPECT_EQ(launched(), "");
}

TEST_F(SystemCommands, StatFileThroughTheDispatcher) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    test::FakeShell& shell = test::FakeShell::make();
    const fs::path empty = root() / "empty.bin";
    std::ofstream(empty).close();
    const fs::path full = root() / "ten.bin";
    std::ofstream(full) << "0123456789";
    fs::create_symlink(full, root() / "ten.link");
    auto call = [&](const std::string& path) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call("stat_file", nlohmann::json{{"path", path}}, "main", &shell, r)));
        return ipc::testing::show(r.wait());
    };
    EXPECT_EQ(call(empty.string()), R"(json:{"size_bytes":0})");
    EXPECT_EQ(call((root() / "ten.link").string()), R"(json:{"size_bytes":10})");
    EXPECT_EQ(call(root().string() + "/"),
              R"(error:{"code":"Io","details":"stat_file: not a regular file: ')" + root().string() + "/'\"}");
    EXPECT_EQ(call("   "), R"(error:{"code":"Io","details":"stat_file: empty path"})");
}

}  // namespace
}  // namespace tavik::commands::system
