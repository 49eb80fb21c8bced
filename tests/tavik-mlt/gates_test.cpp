#include "tavik-mlt/gates.hpp"

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "tavik-mlt/src/cancellation.hpp"
#include "tavik-mlt/scrub_diag.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the gates sleep; each sleep is counted and
// may run a step of the test (a hold released, a render finished).
class FakeClock final : public GateClock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep_for(std::chrono::nanoseconds duration) override {
        now_ += duration;
        ++sleeps;
        if (on_sleep) on_sleep();
    }
    void advance(std::chrono::nanoseconds duration) { now_ += duration; }
    std::chrono::nanoseconds since_start() const { return now_ - start_; }

    int sleeps = 0;
    std::function<void()> on_sleep;

private:
    std::chrono::steady_clock::time_point start_{std::chrono::hours(1)};
    std::chrono::steady_clock::time_point now_{start_};
};

struct GatesTest : testing::Test {
    FakeClock clock;
    RenderGates gates{&clock};

    // A background request that records whether it ran.
    bool background(std::optional<std::chrono::nanoseconds> max_wait, CancelQuery cancelled = {}) {
        const auto ran = gates.with_decoder_gate_cancellable(RenderPriority::Background, max_wait,
                                                             cancelled, false, [] { return 1; });
        return ran.has_value();
    }
};

TEST_F(GatesTest, BackgroundKeepsAwayForTheQuietPeriodAfterAForegroundRender) {
    EXPECT_FALSE(gates.foreground_recently_rendered());
    const auto ran = gates.with_decoder_gate_cancellable(RenderPriority::Foreground, std::nullopt, {}, true,
                                                         [] { return 7; });
    EXPECT_EQ(ran, 7);
    EXPECT_TRUE(gates.foreground_recently_rendered());
    clock.advance(100ms);
    const auto asked = clock.since_start();
    EXPECT_TRUE(background(kBackgroundMaxWait));
    // 250 ms more, in 2 ms polls, although the gate was free all along.
    EXPECT_EQ(clock.since_start() - asked, 250ms);
    EXPECT_EQ(clock.sleeps, 125);
}

TEST_F(GatesTest, ProbesAndUnrecordedRendersLeaveNoQuietPeriod) {
    gates.with_decoder_gate_cancellable(RenderPriority::Foreground, std::nullopt, {}, false, [] { return 0; });
    EXPECT_FALSE(gates.foreground_recently_rendered());
    EXPECT_TRUE(background(kBackgroundMaxWait));
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(GatesTest, BackgroundGivesUpAtMaxWaitWhileAHoldLives) {
    ForegroundRenderHold hold(gates);
    EXPECT_TRUE(gates.foreground_render_pending());
    EXPECT_FALSE(background(kBackgroundMaxWait));
    EXPECT_EQ(clock.since_start(), 1500ms);
    EXPECT_EQ(clock.sleeps, 750);
}

TEST_F(GatesTest, BackgroundRunsOnceTheHoldIsReleased) {
    std::optional<ForegroundRenderHold> hold(std::in_place, gates);
    clock.on_sleep = [&] {
        if (clock.sleeps == 40) hold.reset();
    };
    EXPECT_TRUE(background(std::nullopt));
    EXPECT_EQ(clock.sleeps, 40);
}

TEST_F(GatesTest, CancelledBackgroundNeverWaitsOrRuns) {
    EXPECT_FALSE(background(kBackgroundMaxWait, [] { return true; }));
    EXPECT_EQ(clock.sleeps, 0);

    ForegroundRenderHold hold(gates);
    int asked = 0;
    EXPECT_FALSE(background(std::nullopt, [&] { return ++asked > 10; }));
    EXPECT_LT(clock.sleeps, 11);
}

TEST_F(GatesTest, BackgroundPollsABusyGateUntilItIsFree) {
    std::latch inside(1);
    std::atomic<bool> finish{false};
    std::thread holder([&] {
        gates.with_decoder_gate_cancellable(RenderPriority::Foreground, std::nullopt, {}, false, [&] {
            inside.count_down();
            while (!finish.load()) std::this_thread::yield();
            return 0;
        });
    });
    inside.wait();
    clock.on_sleep = [&] {
        if (clock.sleeps == 30) finish.store(true);
    };
    // The holder may need a moment to let go after being told to finish.
    EXPECT_TRUE(background(std::nullopt));
    holder.join();
    EXPECT_GE(clock.sleeps, 30);
}

// A file is moved away only while nothing opens or decodes: the move waits
// for a render in flight and for a producer being made, and neither starts
// while the move runs.
TEST_F(GatesTest, MovingSourcesWaitsForRendersAndProducersInFlight) {
    for (const bool rendering : {true, false}) {
        SCOPED_TRACE(rendering ? "a render" : "a producer being made");
        std::atomic<bool> busy{true};
        std::atomic<bool> moved_while_busy{false};
        std::latch inside(1);
        std::atomic<bool> release{false};
        std::thread engine([&] {
            const auto work = [&] {
                inside.count_down();
                while (!release.load()) std::this_thread::sleep_for(1ms);
                busy = false;
                return 0;
            };
            if (rendering) {
                gates.with_decoder_gate_cancellable(RenderPriority::Foreground, std::nullopt, {}, false, work);
            } else {
                gates.with_service_factory_gate(work);
            }
        });
        inside.wait();
        std::thread mover([&] { gates.with_sources_unopened([&] { moved_while_busy = busy.load(); }); });
        std::this_thread::sleep_for(20ms);
        release = true;
        engine.join();
        mover.join();
        EXPECT_FALSE(moved_while_busy.load());
    }
}

TEST(ScrubDiag, OnlyTheValueOneTurnsDiagnosticsOn) {
    EXPECT_TRUE(scrub_diag_value_enabled("1"));
    for (const char* value : {"true", "0", "", " 1", "yes"}) EXPECT_FALSE(scrub_diag_value_enabled(value));
    EXPECT_FALSE(scrub_diag_value_enabled(nullptr));
}

// The changed MLT build's side of a scope: it keeps the installed record
// and polls it while it "renders".
struct FakeCancelBuild {
    static inline std::atomic<const void*> installed{nullptr};
    static inline std::atomic<int> swaps{0};
    static const void* swap(const void* token) {
        ++swaps;
        return installed.exchange(token);
    }
    static bool poll_installed() {
        const auto* token = static_cast<const api::cancellation::Token*>(installed.load());
        return token != nullptr && token->poll(token->context);
    }
};

struct Frame {
    int id;
};

TEST(CancellationScope, InstallsItsRecordAndRestoresThePreviousOne) {
    RenderGates gates;
    FakeCancelBuild::installed = reinterpret_cast<const void*>(0x1234);
    FakeCancelBuild::swaps = 0;
    std::atomic<bool> token{false};
    const auto result = api::cancellation::with_scope(
        &FakeCancelBuild::swap, &token, false,
        [&]() -> std::expected<Frame, MltError> {
            const auto* record = static_cast<const api::cancellation::Token*>(FakeCancelBuild::installed.load());
            EXPECT_EQ(record->version, 1u);
            EXPECT_EQ(record->size, 24u);
            EXPECT_FALSE(record->poll(record->context));
            return Frame{1};
        },
        [](Frame) {}, gates);
    ASSERT_TRUE(result);
    EXPECT_EQ(FakeCancelBuild::swaps, 2);
    EXPECT_EQ(FakeCancelBuild::installed.load(), reinterpret_cast<const void*>(0x1234));
}

TEST(CancellationScope, ACancelledRenderClosesItsFrameAndAborts) {
    RenderGates gates;
    std::atomic<bool> token{false};
    std::vector<int> closed;
    // Without the changed build (no swap) the caller's token still decides.
    const auto result = api::cancellation::with_scope(
        nullptr, &token, false,
        [&]() -> std::expected<Frame, MltError> {
            token = true;
            return Frame{42};
        },
        [&](Frame frame) { closed.push_back(frame.id); }, gates);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<mlt_error_kind::RenderAborted>());
    EXPECT_EQ(closed, std::vector<int>{42});
}

TEST(CancellationScope, ASetTokenAbortsBeforeTheRenderStarts) {
    RenderGates gates;
    std::atomic<bool> token{true};
    bool rendered = false;
    const auto result = gates.with_decoder_gate_cancellable(RenderPriority::Foreground, std::nullopt, {}, true, [&] {
        return api::cancellation::with_scope(
            &FakeCancelBuild::swap, &token, false,
            [&]() -> std::expected<Frame, MltError> {
                rendered = true;
                return Frame{1};
            },
            [](Frame) {}, gates);
    });
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(), "MLT frame render was aborted by its caller");
    EXPECT_FALSE(rendered);
}

TEST(CancellationScope, ARunningBackgroundRenderGivesWayToAForegroundRequest) {
    RenderGates gates;
    FakeCancelBuild::installed = nullptr;
    std::latch rendering(1);
    std::expected<Frame, MltError> background_result = Frame{0};
    std::thread background([&] {
        auto outcome = gates.with_decoder_gate_cancellable(
            RenderPriority::Background, kBackgroundMaxWait, {}, false, [&] {
                return api::cancellation::with_scope(
                    &FakeCancelBuild::swap, nullptr, true,
                    [&]() -> std::expected<Frame, MltError> {
                        rendering.count_down();
                        // MLT polls while it renders and abandons the frame.
                        while (!FakeCancelBuild::poll_installed()) std::this_thread::yield();
                        return std::unexpected(MltError::operation("service_get_frame", 1));
                    },
                    [](Frame) {}, gates);
            });
        ASSERT_TRUE(outcome);
        background_result = std::move(*outcome);
    });
    rendering.wait();
    const auto foreground = gates.with_decoder_gate_cancellable(RenderPriority::Foreground, std::nullopt, {},
                                                                true, [] { return 5; });
    background.join();
    EXPECT_EQ(foreground, 5);
    ASSERT_FALSE(background_result);
    EXPECT_TRUE(background_result.error().is<mlt_error_kind::RenderAborted>());
}

TEST(CancellationScope, ABackgroundScopeYieldsAtOnceWhileForegroundIsHeld) {
    RenderGates gates;
    ForegroundRenderHold hold(gates);
    bool rendered = false;
    const auto result = api::cancellation::with_scope(
        nullptr, nullptr, true,
        [&]() -> std::expected<Frame, MltError> {
            rendered = true;
            return Frame{1};
        },
        [](Frame) {}, gates);
    EXPECT_FALSE(result);
    EXPECT_FALSE(rendered);
}

}  // namespace
}  // namespace tavik::mlt
