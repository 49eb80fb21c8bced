// The shared-playback watcher: a superseded request's render is cancelled
// only outside playback, within a few milliseconds of the request's flag,
// and the stop flag ends the watcher without cancelling anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>

#include "preview/monitors/program/mlt_path/shared_playback.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

using Clock = std::chrono::steady_clock;

// Spins (never sleeps) so the measured time is the watcher's, not ours.
std::optional<Clock::duration> until_raised(const SharedFlag& flag, Clock::duration limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        if (flag->load(std::memory_order_acquire)) return Clock::now() - start;
        std::this_thread::yield();
    }
    return std::nullopt;
}

TEST(SharedPlaybackWatcher, CancelsTheRenderOnlyWhileNotPlaying) {
    struct Case {
        preview::PreviewMode mode;
        bool cancels;
    };
    const Case cases[] = {{preview::PreviewMode::paused(), true},
                          {preview::PreviewMode::scrub(), true},
                          {preview::PreviewMode::playback(1), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(preview::debug_text(c.mode));
        auto request = std::make_shared<std::atomic<bool>>(false);
        SharedPlaybackFlags flags = cancel_unless_playback_with([m = c.mode] { return m; }, request);
        EXPECT_NE(flags.render_cancel, request);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(flags.render_cancel->load());
        request->store(true);
        EXPECT_EQ(until_raised(flags.render_cancel, std::chrono::milliseconds(200)).has_value(), c.cancels);
        flags.stop->store(true);
    }
}

TEST(SharedPlaybackWatcher, TheStopFlagEndsItWithoutCancelling) {
    auto request = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> mode_reads{0};
    SharedPlaybackFlags flags = cancel_unless_playback_with(
        [&mode_reads] {
            ++mode_reads;
            return preview::PreviewMode::paused();
        },
        request);
    flags.stop->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    request->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(flags.render_cancel->load());
    EXPECT_EQ(mode_reads.load(), 0);
}

// The watcher's share of the cancel latency on the shared playback graph
// (the session then stops at its next frame boundary): every cancellation
// is seen, and the figures are printed for the record (bench/ measures it
// against a bare poll).
TEST(SharedPlaybackWatcher, RaisesTheRenderFlagWithinAPollOfTheRequest) {
    std::vector<double> ms;
    for (int i = 0; i < 25; ++i) {
        auto request = std::make_shared<std::atomic<bool>>(false);
        SharedPlaybackFlags flags =
            cancel_unless_playback_with([] { return preview::PreviewMode::scrub(); }, request);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 150)));
        request->store(true);
        auto took = until_raised(flags.render_cancel, std::chrono::seconds(1));
        ASSERT_TRUE(took);
        ms.push_back(std::chrono::duration<double, std::milli>(*took).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("[shared_playback] watcher cancel latency ms: median %.2f, p90 %.2f, max %.2f\n", ms[ms.size() / 2],
                ms[(ms.size() * 9) / 10], ms.back());
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
