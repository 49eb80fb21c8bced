// The skill pack installer in a pseudo-terminal, with a temporary home and a
// stand-in `npx`: raw output bytes, keystrokes, the terminal size, the
// marker, the exit code, and a second start replacing the first.

#include "control/skill_install.hpp"

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include "control/control_commands.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::control::skill_install {
namespace {

namespace fs = std::filesystem;

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<nlohmann::json> got;

    SkillInstall::Sink sink() {
        return [this](const nlohmann::json& e) {
            std::lock_guard held(mutex);
            got.push_back(e);
            changed.notify_all();
        };
    }
    // Waits generously for the run's "exit".
    bool ended() {
        std::unique_lock held(mutex);
        return changed.wait_for(held, std::chrono::seconds(60), [&] {
            return !got.empty() && got.back().at("kind") == "exit";
        });
    }
    std::string output() {
        std::lock_guard held(mutex);
        std::string bytes;
        for (const auto& e : got) {
            if (e.at("kind") == "output") {
                for (const auto& b : e.at("data")) bytes += static_cast<char>(b.get<int>());
            }
        }
        return bytes;
    }
    bool saw(std::string_view text) { return output().find(text) != std::string::npos; }
};

class ControlSkillInstall : public ::testing::Test {
protected:
    fs::path root;
    std::optional<std::string> old_home;
    std::string shell;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-skills-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "home");
        fs::create_directories(root / "bin");
        if (const char* home = std::getenv("HOME")) old_home = home;
        ::setenv("HOME", (root / "home").c_str(), 1);
        script(root / "bin" / "npx",
               "echo \"args: $*\"\n"
               "printf 'bad \\377\\376 bytes\\n'\n"
               "printf 'Proceed? '\n"
               "read answer\n"
               "echo \"answer=$answer\"\n"
               "echo \"size=$(stty size)\"\n"
               "mkdir -p \"$HOME/.agents/skills/tavik\" && echo skill > \"$HOME/.agents/skills/tavik/SKILL.md\"\n"
               "[ \"$1\" = slow ] && sleep 60\n"
               "exit 3\n");
        // Stands in for the login shell: the stand-in npx comes first.
        shell = (root / "login-shell").string();
        script(shell, "PATH=\"" + (root / "bin").string() + ":$PATH\" exec /bin/sh -c \"$4\"\n");
    }
    void TearDown() override {
        if (old_home) ::setenv("HOME", old_home->c_str(), 1);
        fs::remove_all(root);
    }
    static void script(const fs::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }
};

TEST_F(ControlSkillInstall, RunsTheInstallerInATerminalAndReportsItsEnd) {
    EXPECT_EQ(installer_command("", shell).error(), kNoPackConfigured);
    ::setenv("CLAUDECODE", "1", 1);
    auto command = installer_command("owner/pack#abc123", shell);
    ::unsetenv("CLAUDECODE");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->arguments,
              (std::vector<std::string>{"-l", "-i", "-c", "npx -y skills@1.7.4 add 'owner/pack#abc123' -g"}));
    EXPECT_EQ(std::count(command->environment.begin(), command->environment.end(), "TERM=xterm-256color"), 1);
    EXPECT_EQ(std::count_if(command->environment.begin(), command->environment.end(),
                            [](const std::string& e) { return e.starts_with("CLAUDECODE="); }),
              0);
    EXPECT_EQ(command->working_dir, root / "home");

    EXPECT_FALSE(skill_installed());
    SkillInstall install;
    Events events;
    const auto id = install.start(*command, 0, 0, events.sink());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 0U);
    ASSERT_TRUE(install.resize(80, 24));
    for (int i = 0; i < 6000 && !events.saw("Proceed? "); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(install.write("yes\n"));
    ASSERT_TRUE(events.ended());

    const std::string out = events.output();
    EXPECT_NE(out.find("args: -y skills@1.7.4 add owner/pack#abc123 -g"), std::string::npos) << out;
    EXPECT_NE(out.find("bad \xff\xfe bytes"), std::string::npos) << out;  // raw bytes, not decoded
    EXPECT_NE(out.find("answer=yes"), std::string::npos) << out;
    EXPECT_NE(out.find("size=24 80"), std::string::npos) << out;
    EXPECT_EQ(events.got.back(), (nlohmann::json{{"kind", "exit"}, {"code", 3}}));
    EXPECT_TRUE(skill_installed());

    EXPECT_EQ(install.write("late").error(), kNotRunning);
    EXPECT_TRUE(install.resize(10, 10));
}

TEST_F(ControlSkillInstall, ASecondStartReplacesTheFirstAndOldIdsStopNothing) {
    InstallerCommand slow{shell, {"-l", "-i", "-c", "npx slow"}, {"HOME=" + (root / "home").string(), "PATH=/usr/bin:/bin"}, root};
    SkillInstall install;
    Events first;
    Events second;
    const auto a = install.start(slow, 40, 10, first.sink());
    ASSERT_TRUE(a);
    const auto b = install.start(slow, 40, 10, second.sink());
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, *a + 1);
    ASSERT_TRUE(first.ended());  // killed, and its channel still hears of it
    EXPECT_EQ(first.got.back().at("code"), nullptr);

    install.stop(*a);  // stale: the newer run goes on
    ASSERT_TRUE(install.write("x\n"));
    install.stop(*b);
    ASSERT_TRUE(second.ended());
    EXPECT_EQ(install.write("x").error(), kNotRunning);
}

TEST_F(ControlSkillInstall, AChildThatReadsNothingNeverHoldsUpStopOrResize) {
    // Raw mode, so that unread input fills the terminal instead of being
    // dropped at the end of a line that never comes.
    InstallerCommand deaf{shell, {"-l", "-i", "-c", "stty raw -echo; echo ready; exec sleep 60"},
                          {"HOME=" + (root / "home").string(), "PATH=/usr/bin:/bin"}, root};
    SkillInstall install;
    Events events;
    ASSERT_TRUE(install.start(deaf, 80, 24, events.sink()));
    for (int i = 0; i < 6000 && !events.saw("ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(events.saw("ready"));

    std::promise<void> writing;
    auto written = std::async(std::launch::async, [&] {
        writing.set_value();
        return install.write(std::string(std::size_t{4} << 20, 'x'));
    });
    writing.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the write fill the terminal

    auto resized = std::async(std::launch::async, [&] { return install.resize(100, 30); });
    ASSERT_EQ(resized.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "resize waited for the write";
    EXPECT_TRUE(resized.get());
    auto stopped = std::async(std::launch::async, [&] { install.stop(std::nullopt); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "stop waited for the write";
    // The write gives up once its run is gone.
    EXPECT_FALSE(written.get());
    ASSERT_TRUE(events.ended());
    EXPECT_EQ(install.write("x").error(), kNotRunning);
}

TEST_F(ControlSkillInstall, AThreadThatCannotStartTakesTheChildDown) {
    const fs::path pid_file = root / "child.pid";
    InstallerCommand waiting{shell,
                             {"-l", "-i", "-c",
                              "echo $$ > '" + pid_file.string() + ".new' && mv '" + pid_file.string() + ".new' '" +
                                  pid_file.string() + "'; exec sleep 60"},
                             {"HOME=" + (root / "home").string(), "PATH=/usr/bin:/bin"},
                             root};
    // The run's first thread reads its output, the second waits for its end.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        fs::remove(pid_file);
        int calls = 0;
        SkillInstall install([&](std::function<void()> body) {
            if (++calls == failing) {
                // The child is well under way before the thread fails.
                for (int i = 0; i < 6000 && !fs::exists(pid_file); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                throw std::system_error(EAGAIN, std::generic_category(), "no thread for you");
            }
            return std::thread(std::move(body));
        });
        Events events;
        std::expected<std::uint64_t, std::string> started;
        EXPECT_NO_THROW(started = install.start(waiting, 80, 24, events.sink()));
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with("the skill installer did not start: ")) << started.error();
        ASSERT_TRUE(fs::exists(pid_file));
        pid_t child = 0;
        std::ifstream(pid_file) >> child;
        ASSERT_GT(child, 0);
        // Killed and reaped: not even a zombie is left.
        EXPECT_EQ(::kill(child, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(install.write("x").error(), kNotRunning);
    }
}

TEST_F(ControlSkillInstall, ThePagesCommandsWithoutAConfiguredPack) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::FakeApp app;
    app.managed().manage(std::make_shared<SkillInstall>());
    auto call = [&](std::string command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    EXPECT_EQ(call("start_skill_install", {{"cols", 80}, {"rows", 24}, {"output", "tavik-channel:3"}}),
              "error:\"" + std::string(kNoPackConfigured) + "\"");
    EXPECT_EQ(call("write_skill_install", {{"data", "y"}}), "error:\"" + std::string(kNotRunning) + "\"");
    EXPECT_EQ(call("resize_skill_install", {{"cols", 0}, {"rows", 0}}), "json:null");
    EXPECT_EQ(call("stop_skill_install", {{"id", 7}}), "json:null");
    EXPECT_EQ(call("skill_installed", nlohmann::json::object()), "json:false");
    fs::create_directories(root / "home" / ".agents" / "skills" / "tavik");
    std::ofstream(root / "home" / ".agents" / "skills" / "tavik" / "SKILL.md") << "skill";
    EXPECT_EQ(call("skill_installed", nlohmann::json::object()), "json:true");
}

}  // namespace
}  // namespace tavik::control::skill_install
