// The time budget of the direct decode and the process's stall counter.

#include "thumbnails/thumbnail_bounded_decode.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tavik::commands::thumbnail {
namespace {

using namespace std::chrono_literals;

// A decode that holds its thread until released, whatever its deadline says.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    StripResult wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
        return std::vector<StripFrame>{};
    }
};

StripResult one_frame(std::chrono::steady_clock::time_point) { return std::vector<StripFrame>(1); }

TEST(BoundedDecode, AnOverrunIsCountedUntilItEndsAndRefusesEveryDecodeMeanwhile) {
    DecodeStalls stalls;
    auto gate = std::make_shared<Gate>();
    const auto start = std::chrono::steady_clock::now();
    auto overrun = runtime::block_on(bounded_decode([gate](auto) { return gate->wait(); }, 200ms, &stalls));
    ASSERT_FALSE(overrun);
    EXPECT_EQ(overrun.error(), "AV decode exceeded 200ms");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(stalls.count(), 1u);

    std::atomic<int> started = 0;
    auto refused = runtime::block_on(bounded_decode(
        [&started](auto deadline) {
            ++started;
            return one_frame(deadline);
        },
        200ms, &stalls));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "an earlier AV decode is still stalled");
    EXPECT_EQ(started.load(), 0);

    gate->release();
    EXPECT_TRUE(stalls.wait_for(0, 5s));
    auto after = runtime::block_on(bounded_decode(&one_frame, 200ms, &stalls));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 1u);
}

TEST(BoundedDecode, QuickDecodesAnswerAtOnceWithTheirOwnResult) {
    DecodeStalls stalls;
    const auto start = std::chrono::steady_clock::now();
    auto failed = runtime::block_on(
        bounded_decode([](auto) -> StripResult { return std::unexpected(std::string("no video stream")); }, 8s, &stalls));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no video stream");
    auto thrown = runtime::block_on(
        bounded_decode([](auto) -> StripResult { throw std::runtime_error("decoder crashed"); }, 8s, &stalls));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "AV decode worker join failed: decoder crashed");
    EXPECT_EQ(stalls.count(), 0u);
}

TEST(BoundedDecode, TheDecodeIsToldTheBudgetsDeadline) {
    DecodeStalls stalls;
    std::chrono::steady_clock::time_point seen{};
    const auto before = std::chrono::steady_clock::now();
    auto done = runtime::block_on(bounded_decode(
        [&seen](auto deadline) {
            seen = deadline;
            return one_frame(deadline);
        },
        8s, &stalls));
    ASSERT_TRUE(done);
    EXPECT_GE(seen, before + 8s);
    EXPECT_LE(seen, std::chrono::steady_clock::now() + 8s);
    EXPECT_EQ(duration_text(8s), "8s");
    EXPECT_EQ(duration_text(1500ms), "1500ms");
}

}  // namespace
}  // namespace tavik::commands::thumbnail
