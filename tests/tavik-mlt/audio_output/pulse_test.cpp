#include "tavik-mlt/src/audio_output/platform/pulse.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"
#include "tavik-mlt/support/waiting_observer.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;
using tavik::test::shell_output;
using tavik::test::shell_quote;

// A private PulseAudio daemon with two null sinks, "one" (the default) and
// "two", reached through PULSE_SERVER. Tests skip when it cannot start.
class PulseDaemon {
public:
    PulseDaemon() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-pulse-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        socket_ = dir_ / "native";
        const std::string socket_module =
            "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1";
        const std::string home = shell_quote(dir_.string());
        const auto pid = shell_output(
            "HOME=" + home + " XDG_RUNTIME_DIR=" + home + " XDG_CONFIG_HOME=" + home +
            " pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no -L " +
            shell_quote(socket_module) +
            " -L 'module-null-sink sink_name=one' -L 'module-null-sink sink_name=two' >" +
            shell_quote((dir_ / "log").string()) + " 2>&1 </dev/null & echo $!");
        if (!pid) return;
        pid_ = static_cast<pid_t>(std::stol(*pid));
        server_ = "unix:" + socket_.string();
        for (int tries = 0; tries < 100 && !ready(); ++tries) std::this_thread::sleep_for(50ms);
    }
    ~PulseDaemon() {
        stop();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    bool ready() const { return pid_ > 0 && pactl("info").has_value(); }
    std::optional<std::string> pactl(const std::string& arguments) const {
        return shell_output("PULSE_SERVER=" + shell_quote(server_) + " pactl " + arguments + " 2>/dev/null");
    }
    void unload_null_sinks() const {
        const auto modules = pactl("list short modules").value_or("");
        std::istringstream lines(modules);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("module-null-sink") == std::string::npos) continue;
            pactl("unload-module " + line.substr(0, line.find('\t')));
        }
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Not our child (the shell started it): wait until it is gone.
        for (int tries = 0; tries < 100 && kill(pid_, 0) == 0; ++tries) std::this_thread::sleep_for(20ms);
        pid_ = -1;
    }
    const std::string& server() const { return server_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path socket_;
    std::string server_;
    pid_t pid_ = -1;
};

// Counts change notices and lets the test wait for the next one.
struct Notices {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    DeviceChangedNotice notice() {
        return [this] {
            {
                std::lock_guard held(mutex);
                ++count;
            }
            arrived.notify_all();
        };
    }
    bool wait_beyond(int seen) {
        std::unique_lock held(mutex);
        return arrived.wait_for(held, 5s, [&] { return count > seen; });
    }
    int seen() {
        std::lock_guard held(mutex);
        return count;
    }
};

struct PulseTest : testing::Test {
    void SetUp() override {
        daemon = std::make_unique<PulseDaemon>();
        if (!daemon->ready()) GTEST_SKIP() << "pulseaudio cannot run here";
        setenv("PULSE_SERVER", daemon->server().c_str(), 1);
    }
    void TearDown() override { unsetenv("PULSE_SERVER"); }
    std::unique_ptr<PulseDaemon> daemon;
};

TEST_F(PulseTest, TheDeviceIsTheDefaultSinkWhileItExists) {
    Notices notices;
    platform::PulseDeviceObserver observer(notices.notice());
    EXPECT_EQ(observer.snapshot(), (OutputDeviceSnapshot{std::string("one"), true}));

    int seen = notices.seen();
    ASSERT_TRUE(daemon->pactl("set-default-sink two"));
    EXPECT_TRUE(notices.wait_beyond(seen));
    EXPECT_EQ(observer.snapshot().device, "two");

    seen = notices.seen();
    daemon->unload_null_sinks();
    EXPECT_TRUE(notices.wait_beyond(seen));
    EXPECT_EQ(observer.snapshot(), (OutputDeviceSnapshot{std::nullopt, true}));

    // The server going away is noticed; without it nothing is listening.
    seen = notices.seen();
    daemon->stop();
    EXPECT_TRUE(notices.wait_beyond(seen));
    EXPECT_EQ(observer.snapshot(), (OutputDeviceSnapshot{std::nullopt, false}));
}

using test::WaitingObserver;

TEST_F(PulseTest, DefaultSinkChangesAndLossReachTheOwners) {
    auto coordinator = OutputCoordinator::start();
    ASSERT_TRUE(coordinator);
    auto owner = std::make_shared<WaitingObserver>();
    auto subscription = (*coordinator)->subscribe(owner);
    ASSERT_TRUE(subscription);

    ASSERT_TRUE(daemon->pactl("set-default-sink two"));
    const auto changed = owner->wait_for(2);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0], OutputChange::suspend());
    EXPECT_EQ(changed[1], OutputChange::resume(std::nullopt));

    daemon->unload_null_sinks();
    const auto lost = owner->wait_for(3);
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_EQ(lost[2], OutputChange::suspend());
}

}  // namespace
}  // namespace tavik::mlt
