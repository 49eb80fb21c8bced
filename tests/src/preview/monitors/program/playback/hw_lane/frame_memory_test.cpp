#include "preview/monitors/program/playback/hw_lane/frame_memory.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

LaneFrame frame_of(std::size_t bytes) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->bytes.buffer().assign(bytes, 0);
    return frame;
}

// A 4 × 4 frame is 64 bytes.
constexpr std::uint32_t kSide = 4;
constexpr std::uint64_t kFrameBytes = kSide * kSide * 4;

std::vector<std::uint64_t> held(const FrameMemory& memory) {
    const auto pts = memory.pts_in_order();
    return {pts.begin(), pts.end()};
}

TEST(LaneFrameMemory, TheBudgetIsAnEighthOfPhysicalMemoryWithinItsBounds) {
    const struct {
        std::uint64_t physical;
        std::uint64_t cap;
    } cases[] = {
        {0, 512 * kMiB},           {2 * kGiB, 512 * kMiB},          {4 * kGiB + 8, 512 * kMiB + 1},
        {16 * kGiB, 2 * kGiB},     {32 * kGiB, 4 * kGiB},           {64 * kGiB, 4 * kGiB},
        {UINT64_MAX, 4 * kGiB},
    };
    for (const auto& c : cases) EXPECT_EQ(cap_for_physical_memory(c.physical), c.cap) << c.physical;

    // The process budget follows the kernel's count of the machine's memory.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> kib;
            break;
        }
    }
    ASSERT_GT(kib, 0u);
    const std::uint64_t expected = cap_for_physical_memory(kib * 1024);
    // MemTotal leaves out what the kernel reserved at boot; the budget may
    // only be larger by that share.
    EXPECT_GE(frame_memory_cap(), expected);
    EXPECT_LE(frame_memory_cap(), std::min<std::uint64_t>(expected + expected / 16, 4 * kGiB));
    EXPECT_EQ(frames_within(4 * kGiB, 1920, 1080), 517u);
    EXPECT_EQ(frames_within(100, 0, 0), 100u);
}

TEST(LaneFrameMemory, EvictionMakesRoomByPreferenceAndDistance) {
    const std::uint64_t t = 1'000'000;
    const std::uint64_t d = 40'000;
    const struct {
        const char* name;
        std::vector<std::uint64_t> before;
        bool prefer_above;
        std::vector<std::uint64_t> after;  // once t itself is remembered
    } cases[] = {
        {"above goes first", {t - 10 * d, t + d}, true, {t - 10 * d, t}},
        {"farthest goes first", {t - 10 * d, t + d}, false, {t + d, t}},
        {"every frame above before any below", {t - 20 * d, t + 2 * d, t + d}, true, {t - 20 * d, t + d, t}},
        {"equal distance: the later one", {t - d, t + d}, false, {t - d, t}},
    };
    for (const auto& c : cases) {
        FrameMemory memory(kFrameBytes * c.before.size());
        for (auto pts : c.before) memory.remember(pts, kSide, kSide, frame_of(kFrameBytes), t, c.prefer_above);
        memory.remember(t, kSide, kSide, frame_of(kFrameBytes), t, c.prefer_above);
        EXPECT_EQ(held(memory), c.after) << c.name;
        EXPECT_LE(memory.bytes(), kFrameBytes * c.before.size()) << c.name;
    }
}

TEST(LaneFrameMemory, AFrameLargerThanTheBudgetIsKeptAlone) {
    FrameMemory memory(100);
    memory.remember(5, 10, 10, frame_of(400), 5, false);
    EXPECT_EQ(held(memory), std::vector<std::uint64_t>{5});
    EXPECT_EQ(memory.bytes(), 400u);
    memory.remember(6, 2, 2, frame_of(16), 5, false);
    EXPECT_EQ(held(memory), std::vector<std::uint64_t>{6});
    // Frames of another size still count against the budget.
    memory.remember(7, kSide, kSide, frame_of(kFrameBytes), 5, false);
    EXPECT_EQ(held(memory), (std::vector<std::uint64_t>{6, 7}));
}

TEST(LaneFrameMemory, QueriesSeeOnlyFramesOfTheirSize) {
    FrameMemory memory(1 << 20);
    const auto a = frame_of(kFrameBytes);
    const auto b = frame_of(kFrameBytes);
    const auto c = frame_of(kFrameBytes);
    memory.remember(960'002, kSide, kSide, a, 0, false);
    memory.remember(1'000'000, 8, 8, frame_of(256), 0, false);  // another size at exactly the target
    memory.remember(1'200'000, kSide, kSide, b, 0, false);
    memory.remember(1'200'000, kSide, kSide, c, 0, false);

    // d = 40,000, k = 1: t − 39,998 qualifies, t − 40,000 does not.
    const struct {
        std::uint64_t target;
        double factor;
        std::optional<std::uint64_t> pts;
    } under[] = {
        {1'000'000, 1, 960'002}, {1'000'002, 1, std::nullopt}, {1'000'002, 3, 960'002},
        {960'001, 1, std::nullopt}, {1'200'000, 1, 1'200'000},
    };
    for (const auto& u : under) {
        const auto found = memory.frame_under(u.target, kSide, kSide, 40'000, u.factor);
        EXPECT_EQ(found ? std::optional(found->first) : std::nullopt, u.pts) << u.target << " × " << u.factor;
    }
    EXPECT_EQ(memory.frame_under(1'200'000, kSide, kSide, 40'000, 1)->second, c);  // the latest of equals
    EXPECT_FALSE(memory.frame_under(1'000'000, 8, 4, 40'000, 1));

    const struct {
        std::uint64_t low, high;
        std::optional<std::uint64_t> pts;
    } above[] = {
        {960'002, 960'003, 960'002}, {960'003, 1'200'000, std::nullopt}, {960'003, 1'200'001, 1'200'000},
        {0, 2'000'000, 960'002},
    };
    for (const auto& u : above) {
        const auto found = memory.nearest_above(u.low, u.high, kSide, kSide);
        EXPECT_EQ(found ? std::optional(found->first) : std::nullopt, u.pts) << u.low << ".." << u.high;
    }
    EXPECT_EQ(memory.nearest_above(1'100'000, 1'300'000, kSide, kSide)->second, b);  // the earliest of equals
    EXPECT_EQ(memory.nearest_above(0, 2'000'000, 8, 8)->first, 1'000'000u);
}

TEST(LaneFrameMemory, FloorIsTheBottomOfTheUnbrokenRun) {
    FrameMemory memory(1 << 20);
    for (std::uint64_t pts : {0, 40'000, 80'000, 200'000}) {
        memory.remember(pts, kSide, kSide, frame_of(kFrameBytes), 0, false);
    }
    memory.remember(160'000, 8, 8, frame_of(256), 0, false);  // invisible to the run
    const struct {
        std::uint64_t target;
        double spacing;
        std::optional<std::uint64_t> floor;
    } cases[] = {
        {210'000, 40'000, 200'000}, {210'000, 80'000, 0},     {90'000, 40'000, 0},
        {199'999, 40'000, 0},       {210'000, 74'999, 200'000}, {200'000, 75'000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memory.floor(c.target, kSide, kSide, c.spacing), c.floor) << c.target << " / " << c.spacing;
    }
    EXPECT_EQ(FrameMemory(100).floor(10, kSide, kSide, 1), std::nullopt);
}

TEST(LaneFrameMemory, ForgetSparseDropsStridedFramesAndLaterOnesAtTheirTimes) {
    FrameMemory memory(1 << 20);
    memory.remember(0, kSide, kSide, frame_of(kFrameBytes), 0, false);
    memory.remember_sparse(120'000, kSide, kSide, frame_of(kFrameBytes), 0);
    memory.remember_sparse(240'000, kSide, kSide, frame_of(kFrameBytes), 0);
    memory.remember(120'000, kSide, kSide, frame_of(kFrameBytes), 0, false);
    memory.remember(160'000, kSide, kSide, frame_of(kFrameBytes), 0, false);
    memory.forget_sparse();
    EXPECT_EQ(held(memory), (std::vector<std::uint64_t>{0, 160'000}));
    // The marks went with them: a frame remembered later at such a time stays.
    memory.remember(240'000, kSide, kSide, frame_of(kFrameBytes), 0, false);
    memory.forget_sparse();
    EXPECT_EQ(held(memory), (std::vector<std::uint64_t>{0, 160'000, 240'000}));
}

TEST(LaneFrameMemory, TrimKeepsTheFramesNearestTheCentre) {
    FrameMemory memory(1 << 20);
    for (std::uint64_t pts : {100, 300, 500, 700, 900}) {
        memory.remember(pts, kSide, kSide, frame_of(kFrameBytes), 0, false);
    }
    memory.trim_to(3 * kFrameBytes, 500);
    EXPECT_EQ(held(memory), (std::vector<std::uint64_t>{300, 500, 700}));
    memory.trim_to(2 * kFrameBytes, 500);  // 300 and 700 lie equally far: the later goes
    EXPECT_EQ(held(memory), (std::vector<std::uint64_t>{300, 500}));
    memory.trim_to(5 * kFrameBytes, 0);
    EXPECT_EQ(memory.bytes(), 2 * kFrameBytes);
    memory.trim_to(0, 500);
    EXPECT_TRUE(held(memory).empty());
}

TEST(LaneFrameMemory, CopiesShareOneMemoryAcrossThreads) {
    FrameMemory lane(64 * kFrameBytes);
    FrameMemory presenter = lane;
    EXPECT_TRUE(presenter.same_as(lane));
    std::thread writer([&] {
        for (std::uint64_t i = 0; i < 500; ++i) lane.remember(i * 40, kSide, kSide, frame_of(kFrameBytes), 0, false);
    });
    for (int i = 0; i < 500; ++i) {
        (void)presenter.frame_under(10'000, kSide, kSide, 40, 1);
        EXPECT_LE(presenter.bytes(), 64 * kFrameBytes);
    }
    writer.join();
    EXPECT_EQ(presenter.bytes(), 64 * kFrameBytes);
    EXPECT_FALSE(FrameMemory(1).same_as(lane));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
