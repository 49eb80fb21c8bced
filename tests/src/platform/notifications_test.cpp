// Notifications against a stand-in notification server: python-dbusmock's
// notification daemon on a private session bus, logging every call.

#include "platform/notifications.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/spawned_program.hpp"

namespace tavik::platform::notifications {
namespace {

namespace fs = std::filesystem;

using tavik::test::spawn_program;
using tavik::test::stop_program;

TEST(NotificationBody, MarkupCharactersShowAsThemselves) {
    const std::pair<const char*, const char*> cases[] = {
        {"Render finished", "Render finished"},
        {"<b>bold</b> & \"quoted\" 'x'", "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; &apos;x&apos;"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const auto& [body, escaped] : cases) EXPECT_EQ(escape_body(body), escaped) << body;
}

// libnotify keeps the session bus it first reached for the life of the
// process, so the one stand-in server serves every test of the suite.
class Notifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("notifications");
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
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
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        mock_pid_ = spawn_program({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon", "-l",
                           log_path().string()});
        ASSERT_GT(mock_pid_, 0);
        const std::string probe =
            "gdbus call --session -d org.freedesktop.Notifications -o /org/freedesktop/Notifications "
            "-m org.freedesktop.Notifications.GetServerInformation >/dev/null 2>&1";
        bool ready = false;
        for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
            ready = std::system(probe.c_str()) == 0;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(ready) << "the stand-in notification server did not come up";
    }
    static void TearDownTestSuite() {
        stop_program(mock_pid_);
        stop_program(bus_pid_);
        if (saved_bus_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
        delete scratch_;
    }
    static fs::path log_path() { return scratch_->path() / "notifications.log"; }
    static std::string calls() {
        std::ifstream in(log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static test::ScratchDir* scratch_;
    static std::string saved_bus_;
    static pid_t bus_pid_, mock_pid_;
};
test::ScratchDir* Notifications::scratch_ = nullptr;
std::string Notifications::saved_bus_;
pid_t Notifications::bus_pid_ = -1, Notifications::mock_pid_ = -1;

TEST_F(Notifications, TheServerGetsTheTitleAndTheEscapedBody) {
    auto shown = show({"Generation <done>", "Clip \"A & B\" is <i>ready</i>"});
    ASSERT_TRUE(shown) << shown.error();
    const std::string log = calls();
    EXPECT_NE(log.find("Notify \"Tavik\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"Generation <done>\""), std::string::npos) << log;
    EXPECT_NE(log.find("Clip &quot;A &amp; B&quot; is &lt;i&gt;ready&lt;/i&gt;"), std::string::npos) << log;
}

TEST_F(Notifications, TextThatIsNotUtf8StillReachesTheServer) {
    auto shown = show({"bad \xff title", "bad \xfe body"});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_NE(calls().find("bad \xef\xbf\xbd body"), std::string::npos) << calls();
}

// Last in the suite: it stops the stand-in server.
TEST_F(Notifications, WithoutAServerTheBusErrorComesBack) {
    stop_program(mock_pid_);
    mock_pid_ = -1;
    auto shown = show({"Title", "Body"});
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
}

}  // namespace
}  // namespace tavik::platform::notifications
