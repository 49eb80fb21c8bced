// The GPU-ready queue with fake frames: which frame a tick gets, what it
// drops, and that dropped frames free their present slots.

#include "preview/monitors/program/playback/cache/gpu_ready.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

using testing::key_of;

struct FakeFrames {
    std::shared_ptr<preview::LeaseAvailability> availability = std::make_shared<preview::LeaseAvailability>();

    // Key `key_id`; the lease's busy flag tells whether the frame is alive.
    GpuReadyFrame frame(std::uint32_t index, std::uint8_t key_id, std::int64_t render = 0) {
        auto busy = std::make_shared<std::atomic<bool>>(true);
        busy_flags.push_back(busy);
        GpuReadyFrame out;
        out.key = key_of(key_id);
        out.frame_index = index;
        out.lease = std::make_unique<preview::GpuPresentLease>(busy, std::make_shared<preview::SharedSlot>(),
                                                               std::make_shared<preview::SoftwareEvent>(),
                                                               availability);
        out.identity = GpuRenderIdentity{render, static_cast<std::uint64_t>(index)};
        return out;
    }
    std::uint64_t freed() { return availability->read(); }
    std::vector<std::shared_ptr<std::atomic<bool>>> busy_flags;
};

std::vector<std::uint32_t> indices_of(GpuReadyQueue& queue) {
    std::vector<std::uint32_t> out;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& f : frames) out.push_back(f.frame_index);
    });
    return out;
}

TEST(GpuReadyQueue, TakingAFramePicksTheExactOrNewestLateFrameAndDropsWhatIsBehind) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> queued;  // key id = frame index, except `other_key_at`
        std::uint32_t target;
        bool forward;
        std::optional<std::uint32_t> last;
        std::optional<std::uint32_t> other_key_at;  // a queued frame at the target with another key
        std::optional<std::uint32_t> answer;
        std::vector<std::uint32_t> left;
    };
    const std::vector<Case> cases = {
        {"late frame forward", {11, 13, 16}, 14, true, 10, std::nullopt, 13, {16}},
        {"exact frame wins over a late one", {11, 13, 14, 16}, 14, true, 10, std::nullopt, 14, {16}},
        {"another key at the target is no exact frame", {11, 13, 14, 16}, 14, true, 10, 14, 13, {14, 16}},
        {"backward mirrors forward", {4, 7, 9, 12}, 6, false, 10, std::nullopt, 7, {4}},
        {"no last presented frame: only the exact one", {11, 13, 16}, 14, true, std::nullopt, std::nullopt,
         std::nullopt, {16}},
        {"frames beyond the last presented are not late", {8, 16}, 14, true, 10, std::nullopt, std::nullopt, {16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpuReadyQueue queue;
        FakeFrames fakes;
        for (std::uint32_t index : c.queued) {
            const std::uint8_t id = c.other_key_at == index ? 200 : static_cast<std::uint8_t>(index);
            queue.push_back(fakes.frame(index, id));
        }
        auto taken = queue.take_frame(key_of(static_cast<std::uint8_t>(c.target)), c.target, c.forward, c.last);
        EXPECT_EQ(taken ? std::optional(taken->frame_index) : std::nullopt, c.answer);
        EXPECT_EQ(indices_of(queue), c.left);
        // Every frame neither answered nor left in the queue freed its slot.
        const std::uint64_t kept = c.left.size() + (taken ? 1 : 0);
        EXPECT_EQ(fakes.freed(), c.queued.size() - kept);
    }
}

TEST(GpuReadyQueue, AmongEqualLateIndicesTheOneNearestTheBackIsTaken) {
    GpuReadyQueue queue;
    FakeFrames fakes;
    queue.push_back(fakes.frame(13, 1, /*render=*/1));
    queue.push_back(fakes.frame(13, 2, /*render=*/2));
    auto taken = queue.take_frame(key_of(14), 14, true, 10);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->identity.time_value, 2);
    EXPECT_EQ(queue.size(), 0u);  // the other 13 is behind the target
}

TEST(GpuReadyQueue, AReturnedFrameIsTheNextFoundAndFramesOutliveTheirCache) {
    GpuReadyQueue queue;
    FakeFrames fakes;
    queue.push_back(fakes.frame(5, 5));
    queue.push_back(fakes.frame(6, 6));
    auto five = queue.take_frame(key_of(5), 5, true, std::nullopt);
    ASSERT_TRUE(five.has_value());
    EXPECT_FALSE(queue.has_frame(key_of(5), 5));
    queue.return_frame(std::move(*five));
    EXPECT_EQ(indices_of(queue), (std::vector<std::uint32_t>{5, 6}));
    EXPECT_TRUE(queue.has_frame(key_of(5), 5));
    EXPECT_FALSE(queue.has_frame(key_of(6), 5));
    EXPECT_EQ(queue.frame_indices(), (std::set<std::uint32_t>{5, 6}));
    // The process-wide queue is one queue.
    EXPECT_EQ(shared_gpu_ready(), shared_gpu_ready());
    queue.clear();
    EXPECT_EQ(fakes.freed(), 2u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
