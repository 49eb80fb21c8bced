// The Source playback loop on its own thread against a scripted driver:
// the hand-back after 240 failed ticks (and its warnings), the loop range,
// sessions replaced and ended while a frame is being presented, and the
// status the page polls.

#include "preview/monitors/source/native_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "utils/log.hpp"

namespace tavik::commands::metal_preview::source {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the driver does, decided by the test; the thread calls it.
struct Script {
    std::mutex mutex;
    std::function<std::expected<SourcePull, std::string>(int pull)> pull;
    std::function<std::expected<void, std::string>()> present = [] { return std::expected<void, std::string>{}; };
    std::function<void(double)> on_restart = [](double) {};
    std::atomic<int> pulls{0};
    std::atomic<int> presents{0};
    std::vector<double> restarts;  // guarded by mutex
};

class ScriptedDriver final : public SourcePlaybackDriver {
public:
    explicit ScriptedDriver(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::expected<SourcePull, std::string> pull(const std::string&) override {
        return script_->pull(++script_->pulls);
    }
    std::expected<void, std::string> present(const mlt::timeline::BgraFrame&) override {
        auto shown = script_->present();
        if (shown) ++script_->presents;
        return shown;
    }
    std::expected<void, std::string> restart(const std::string&, double seconds) override {
        {
            std::lock_guard lock(script_->mutex);
            script_->restarts.push_back(seconds);
        }
        script_->on_restart(seconds);
        return {};
    }

private:
    std::shared_ptr<Script> script_;
};

SourcePull state_at(double position, bool with_frame = true, bool ended = false) {
    SourcePull pulled;
    pulled.sample.position_seconds = position;
    pulled.sample.end_seconds = 10;
    pulled.sample.position = position;
    pulled.sample.ended = ended;
    pulled.sample.sampled_at = Clock::now();
    if (with_frame) {
        mlt::timeline::BgraFrame frame;
        frame.width = 2;
        frame.height = 1;
        frame.stride = 8;
        frame.bytes.buffer().assign(8, 0x40);
        pulled.frame = std::move(frame);
    }
    return pulled;
}

bool eventually(const std::function<bool()>& reached, std::chrono::milliseconds limit = 20s) {
    const auto give_up = Clock::now() + limit;
    while (!reached()) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// True while the thread waits on a futex that lies inside `object`: the
// first argument of the system call it sleeps in, from its /proc syscall
// line. A thread seen merely asleep may still be on its way into the call
// under test (a page fault, the allocator's own lock); a futex inside the
// loop is one of the loop's own locks.
bool thread_waits_inside(pid_t thread, const void* object, std::size_t size) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string address;
    if (!(in >> number >> address) || number != SYS_futex) return false;
    const auto at = static_cast<std::uintptr_t>(std::stoull(address, nullptr, 16));
    const auto from = reinterpret_cast<std::uintptr_t>(object);
    return at >= from && at < from + size;
}

class SourceLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop_->ensure_thread_with([script = script_] { return std::make_unique<ScriptedDriver>(script); }));
    }
    void TearDown() override {
        loop_->close();
        EXPECT_TRUE(eventually([&] { return !loop_->thread_running(); }));
    }
    SourcePlaybackStatus status() { return loop_->status().value_or(SourcePlaybackStatus{}); }
    std::size_t logged(const std::string& message) { return capture_.with_message(message).size(); }

    log::Capture capture_;
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    std::shared_ptr<SourcePlaybackLoop> loop_ = std::make_shared<SourcePlaybackLoop>();
};

TEST_F(SourceLoop, HandsPlaybackBackAfter240FailedTicksWarningEverySixty) {
    script_->pull = [](int) -> std::expected<SourcePull, std::string> { return std::unexpected(std::string("boom")); };
    loop_->begin("/m/a.mov", 1.25);
    EXPECT_TRUE(status().native_active);
    ASSERT_TRUE(eventually([&] { return !status().native_active; }));
    // The path is cleared: the thread waits instead of pulling on.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(script_->pulls.load(), 240);
    for (const int n : {1, 60, 120, 180, 240}) {
        EXPECT_EQ(logged("source playback tick failed (" + std::to_string(n) + "x): boom"), 1u) << n;
    }
    EXPECT_EQ(logged("source playback tick failed (2x): boom"), 0u);
    EXPECT_EQ(logged("source playback handed back to the frontend after repeated failures"), 1u);
    EXPECT_DOUBLE_EQ(status().position, 1.25);
    EXPECT_TRUE(loop_->thread_running());
}

TEST_F(SourceLoop, OneSuccessfulPullResetsTheFailureCount) {
    // 239 failures, one good pull, then failures until the hand-back.
    script_->pull = [](int n) -> std::expected<SourcePull, std::string> {
        if (n == 240) return state_at(0.5, false);
        return std::unexpected(std::string("boom"));
    };
    loop_->begin("/m/a.mov", 0);
    ASSERT_TRUE(eventually([&] { return !status().native_active; }, 30s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(script_->pulls.load(), 239 + 1 + 240);
    EXPECT_EQ(logged("source playback tick failed (1x): boom"), 2u);
    EXPECT_EQ(logged("source playback handed back to the frontend after repeated failures"), 1u);
}

TEST_F(SourceLoop, RestartsAtTheLoopStartAtTheLoopEndOrAtTheEnd) {
    std::atomic<double> position{0.2};
    script_->pull = [&](int) -> std::expected<SourcePull, std::string> {
        const double now = position.load();
        position.store(now + 0.1);
        return state_at(now);
    };
    script_->on_restart = [&](double seconds) { position.store(seconds); };
    loop_->set_loop_range(true, true, 0.5, 1.0);
    loop_->begin("/m/a.mov", 0.2);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(script_->mutex);
        return script_->restarts.size() >= 3;
    }));
    {
        std::lock_guard lock(script_->mutex);
        for (const double at : script_->restarts) EXPECT_DOUBLE_EQ(at, 0.5);
    }
    for (int i = 0; i < 50; ++i) {
        EXPECT_LE(status().position, 1.0 + 1e-9);
        std::this_thread::sleep_for(1ms);
    }

    // Ranges that are not ranges switch looping off.
    struct Case {
        bool start_present, end_present;
        double start, end;
    };
    for (const Case& c : {Case{true, true, 1.0, 1.0}, Case{true, true, 2.0, 1.0}, Case{true, false, 0.5, 1.0},
                          Case{false, true, 0.5, 1.0}}) {
        loop_->set_loop_range(c.start_present, c.end_present, c.start, c.end);
        std::size_t before = 0;
        {
            std::lock_guard lock(script_->mutex);
            before = script_->restarts.size();
        }
        position.store(5.0);
        std::this_thread::sleep_for(60ms);
        std::lock_guard lock(script_->mutex);
        EXPECT_EQ(script_->restarts.size(), before) << c.start << ".." << c.end;
    }

    // An at-end state restarts even before the loop end; the loop start is
    // then published, fixed, without an anchor.
    std::atomic<bool> ended{true};
    script_->pull = [&](int) -> std::expected<SourcePull, std::string> { return state_at(0.7, false, ended.load()); };
    script_->on_restart = [&](double) { ended.store(false); };
    loop_->set_loop_range(true, true, 0.5, 1.0);
    ASSERT_TRUE(eventually([&] { return !ended.load(); }));
    loop_->end();
    EXPECT_FALSE(status().at_end);
}

TEST_F(SourceLoop, StatusExtrapolatesFromTheAnchorCappedAndFreezesAtEnd) {
    const Clock::time_point anchor = Clock::now();
    script_->pull = [&](int) -> std::expected<SourcePull, std::string> {
        SourcePull pulled = state_at(1.0, false);
        pulled.sample.sampled_at = anchor;
        pulled.sample.end_seconds = 1.4;  // the duration
        return pulled;
    };
    loop_->begin("/m/a.mov", 1.0);
    ASSERT_TRUE(eventually([&] { return script_->pulls.load() > 2; }));
    // One second after the anchor: 2.0, capped at the duration.
    std::this_thread::sleep_until(anchor + 1s);
    EXPECT_DOUBLE_EQ(status().position, 1.4);
    // Looping caps it at the loop end as well.
    loop_->set_loop_range(true, true, 0.0, 1.2);
    EXPECT_DOUBLE_EQ(status().position, 1.2);
    loop_->set_loop_range(false, false, 0, 0);

    loop_->end();
    const SourcePlaybackStatus frozen = status();
    EXPECT_FALSE(frozen.native_active);
    EXPECT_DOUBLE_EQ(frozen.position, 1.4);
    std::this_thread::sleep_for(30ms);
    EXPECT_DOUBLE_EQ(status().position, 1.4);
}

TEST_F(SourceLoop, EndWaitsForThePresentInFlightAndNothingOfTheSessionFollows) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    std::atomic<bool> presenting{false};
    script_->pull = [](int) -> std::expected<SourcePull, std::string> { return state_at(0.1); };
    script_->present = [&]() -> std::expected<void, std::string> {
        presenting.store(true);
        std::unique_lock lock(gate_mutex);
        gate.wait(lock, [&] { return open; });
        return {};
    };
    loop_->begin("/m/a.mov", 0);
    ASSERT_TRUE(eventually([&] { return presenting.load(); }));

    std::atomic<pid_t> ender_id{0};
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        ender_id.store(::gettid());
        loop_->end();
        ended.store(true);
    });
    // The gate opens only once the end is under way, that is once the ender
    // waits on the loop's lock: on a loaded machine the thread may start
    // late, or be put aside before it calls end, and the session would
    // rightly present on.
    while (ender_id.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(eventually(
        [&] { return ended.load() || thread_waits_inside(ender_id.load(), loop_.get(), sizeof(*loop_)); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended.load()) << "end returned while a frame was being presented";
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    ender.join();
    const int presented = script_->presents.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(script_->presents.load(), presented);
    EXPECT_EQ(presented, 1);
}

TEST_F(SourceLoop, ANewBeginStartsANewSessionAndFramesKeepCounting) {
    std::atomic<int> fail_presents{0};
    script_->pull = [](int) -> std::expected<SourcePull, std::string> { return state_at(0.3); };
    script_->present = [&]() -> std::expected<void, std::string> {
        if (fail_presents.load() > 0) {
            --fail_presents;
            return std::unexpected(std::string("surface gone"));
        }
        return {};
    };
    loop_->begin("/m/a.mov", 0);
    ASSERT_TRUE(eventually([&] { return status().frames_presented >= 5; }));
    const std::uint64_t first = status().frames_presented;

    // Present failures neither count as frames nor stop the session.
    fail_presents.store(3);
    loop_->begin("/m/a.mov", 0);  // same path, new generation
    EXPECT_EQ(status().worst_gap_ms, 0.0);
    ASSERT_TRUE(eventually([&] { return status().frames_presented >= first + 5; }));
    EXPECT_TRUE(status().native_active);
    EXPECT_EQ(logged("source playback present failed (1x): surface gone"), 1u);
    EXPECT_GT(status().worst_gap_ms, 0.0);
    EXPECT_EQ(script_->presents.load(), static_cast<int>(status().frames_presented));
}

TEST(SourcePlaybackThread, RunsUnderTheFifteenByteKernelName) {
    auto loop = std::make_shared<SourcePlaybackLoop>();
    auto script = std::make_shared<Script>();
    ASSERT_TRUE(loop->ensure_thread_with([script] { return std::make_unique<ScriptedDriver>(script); }));
    // A second call finds the thread running.
    EXPECT_TRUE(loop->ensure_thread_with([script] { return std::make_unique<ScriptedDriver>(script); }));
    const auto named = [] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "tavik-source-pl") return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(named, 5s));
    loop->close();
    EXPECT_TRUE(eventually([&] { return !loop->thread_running(); }));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::source
