// Present slots of the Program monitor against a slot allocator the tests
// fill: how many leases a pool lends, when it is rebuilt, the values a
// writer waits for, presenting and reading back a written slot, and the
// Unavailable answer of a back end that shares no textures.

#include <gtest/gtest.h>

#include <future>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::preview {
namespace {

using testing::RenderFixture;
using Px = std::array<std::uint8_t, 4>;
using Clock = std::chrono::steady_clock;

struct Slots : RenderFixture {
    Slots() { state->set_slot_allocator(allocator); }
    AcquireOutcome acquire(std::uint32_t w = 8, std::uint32_t h = 4, std::size_t n = 3) {
        return state->acquire_gpu_present_lease_with_slots(w, h, n);
    }
    std::vector<PoolSlot> slots() {
        std::vector<PoolSlot> out;
        state->with_inner([&](MetalPreviewInner& inner) {
            if (auto* pool = std::get_if<GpuPresentPool>(&inner.present_pool)) out = pool->slots;
        });
        return out;
    }
    // What a renderer does with a lease: write the frame, signal its event.
    GpuSlotFrame write(const GpuPresentLease& lease, Px px) {
        EXPECT_TRUE(lease.event()->wait_until(lease.wait_value, Clock::now()));
        const auto bytes = testing::solid_bgra(lease.width, lease.height, px);
        std::copy(bytes.begin(), bytes.end(), lease.texture()->bgra.begin());
        GpuSlotFrame frame;
        frame.event = render_event;
        frame.signal_value = ++written;
        render_event->signal(frame.signal_value);
        frame.width = lease.width;
        frame.height = lease.height;
        frame.tick_id = 5;
        return frame;
    }
    std::optional<Clock::time_point> present(const GpuPresentLease& lease, const GpuSlotFrame& frame,
                                             PixelCallback scope = nullptr) {
        auto out = state->render_program_gpu_frame(lease, frame, std::move(scope), std::nullopt, std::nullopt, false);
        EXPECT_TRUE(out);
        return out ? *out : std::nullopt;
    }
    std::shared_ptr<SoftwareSlotAllocator> allocator = std::make_shared<SoftwareSlotAllocator>();
    std::shared_ptr<SoftwareEvent> render_event = std::make_shared<SoftwareEvent>();
    std::uint64_t written = 0;
};

GpuPresentLease take(AcquireOutcome outcome) {
    EXPECT_TRUE(std::holds_alternative<GpuPresentLease>(outcome));
    return std::move(std::get<GpuPresentLease>(outcome));
}

TEST(PresentSlots, WithoutASharedTextureDeviceEveryAcquireIsUnavailable) {
    RenderFixture f;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::holds_alternative<LeaseUnavailable>(f.state->acquire_gpu_present_lease_with_slots(8, 4, 3)));
    }
    EXPECT_FALSE(f.state->acquire_gpu_present_lease(8, 4));
    EXPECT_TRUE(std::holds_alternative<LeaseUnavailable>(
        f.state->acquire_playback_gpu_present_lease_until(8, 4, Clock::now(), [] { return true; })));
    // The field stays unavailable for the life of the inner state, allocator or not.
    f.state->set_slot_allocator(std::make_shared<SoftwareSlotAllocator>());
    EXPECT_FALSE(f.state->acquire_gpu_present_lease(8, 4));

    testing::PreviewFixture bare;
    bare.state->set_slot_allocator(std::make_shared<SoftwareSlotAllocator>());
    EXPECT_FALSE(bare.state->acquire_gpu_present_lease(8, 4));
}

TEST(PresentSlots, ALostDeviceLendsNothing) {
    Slots f;
    f.state->with_inner([](MetalPreviewInner& inner) { inner.gpu->device_lost()->store(true); });
    EXPECT_TRUE(std::holds_alternative<LeaseUnavailable>(f.acquire()));
    f.state->with_inner([](MetalPreviewInner& inner) { inner.gpu->device_lost()->store(false); });
    EXPECT_TRUE(std::holds_alternative<GpuPresentLease>(f.acquire()));
}

TEST(PresentSlots, AScrubPoolLendsThreeAndADropLetsTheNextOneIn) {
    Slots f;
    std::vector<GpuPresentLease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(take(f.acquire()));
    EXPECT_EQ(leases[0].index, 0u);
    EXPECT_EQ(leases[2].index, 2u);
    EXPECT_EQ(leases[0].wait_value, 0u);  // a fresh slot was never presented
    const AcquireOutcome fourth = f.acquire();
    ASSERT_TRUE(std::holds_alternative<LeaseBusy>(fourth));
    const auto& busy = std::get<LeaseBusy>(fourth);
    leases.erase(leases.begin() + 1);
    EXPECT_EQ(busy.availability->read(), busy.generation + 1);
    EXPECT_EQ(take(f.acquire()).index, 1u);
}

TEST(PresentSlots, APlaybackPoolIsKeptForScrubsWhichBorrowAtMostThree) {
    Slots f;
    { auto first = take(f.acquire(8, 4, 8)); }
    ASSERT_EQ(f.slots().size(), 8u);
    const auto ids = f.slots();
    std::vector<GpuPresentLease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(take(f.acquire()));
    EXPECT_TRUE(std::holds_alternative<LeaseBusy>(f.acquire()));
    EXPECT_EQ(f.allocator->created.load(), 8u);
    EXPECT_EQ(f.slots()[0].id, ids[0].id);
    leases.erase(leases.begin());
    EXPECT_EQ(take(f.acquire()).index, 0u);  // the lowest free index first
}

TEST(PresentSlots, ASizeChangeWaitsForIdleSlotsAndAFailedRebuildKeepsTheOldOnes) {
    Slots f;
    std::optional<GpuPresentLease> held = take(f.acquire());
    const std::uint64_t old_id = f.slots()[0].id;
    EXPECT_TRUE(std::holds_alternative<LeaseBusy>(f.acquire(16, 8)));
    held.reset();

    f.allocator->fail_after.store(f.allocator->created.load() + 1);
    EXPECT_TRUE(std::holds_alternative<LeaseUnavailable>(f.acquire(16, 8)));
    ASSERT_EQ(f.slots().size(), 3u);
    EXPECT_EQ(f.slots()[0].id, old_id);
    EXPECT_EQ(f.slots()[0].slot->width, 8u);

    f.allocator->fail_after.store(UINT64_MAX);
    const GpuPresentLease resized = take(f.acquire(16, 8));
    EXPECT_EQ(resized.width, 16u);
    EXPECT_NE(resized.slot_id, old_id);
    EXPECT_GT(resized.slot_id, resized.pool_id);
}

TEST(PresentSlots, APresentedSlotIsShownAndItsNextWriterWaitsForThePresent) {
    Slots f;
    std::uint64_t done = 0;
    {
        const GpuPresentLease lease = take(f.acquire());
        const GpuSlotFrame frame = f.write(lease, {10, 20, 30, 255});
        ASSERT_TRUE(f.present(lease, frame));
        EXPECT_EQ(f.program_pixel(4, 2), (Px{10, 20, 30, 255}));
        done = f.slots()[0].done_signal;
        EXPECT_GT(done, 0u);
    }
    const GpuPresentLease again = take(f.acquire());
    EXPECT_EQ(again.index, 0u);
    EXPECT_EQ(again.wait_value, done);

    // A frame without the renderer's event: nothing painted, the slot's value unchanged.
    GpuSlotFrame unsignalled = f.write(again, {1, 1, 1, 255});
    unsignalled.event.reset();
    EXPECT_FALSE(f.present(again, unsignalled));
    EXPECT_EQ(f.slots()[0].done_signal, done);
    f.state->wait_for_gpu_presents(0, Clock::now() + std::chrono::milliseconds(250));
}

TEST(PresentSlots, AStaleLeaseAfterARebuildPaintsNothing) {
    Slots f;
    std::optional<GpuPresentLease> old = take(f.acquire());
    const GpuSlotFrame frame = f.write(*old, {9, 9, 9, 255});
    const std::size_t index = old->index;
    const std::uint64_t slot_id = old->slot_id;
    old.reset();
    const GpuPresentLease resized = take(f.acquire(16, 8));
    GpuPresentLease stale(std::make_shared<std::atomic<bool>>(true), std::make_shared<SharedSlot>(),
                          std::make_shared<SoftwareEvent>(), std::make_shared<LeaseAvailability>());
    stale.index = index;
    stale.slot_id = slot_id;
    EXPECT_FALSE(f.present(stale, frame));
}

TEST(PresentSlots, AWrittenSlotIsReadBackForScopesInsteadOfOrWithItsPresent) {
    Slots f;
    const GpuPresentLease lease = take(f.acquire());
    const GpuSlotFrame frame = f.write(lease, {1, 2, 3, 255});
    std::promise<ReadbackPixels> read;
    f.state->read_back_gpu_frame(lease, frame, [&](ReadbackPixels p) { read.set_value(std::move(p)); });
    const ReadbackPixels pixels = read.get_future().get();
    EXPECT_EQ(pixels.bgra, testing::solid_bgra(8, 4, {1, 2, 3, 255}));
    EXPECT_EQ(pixels.tick_id, 5u);

    std::promise<ReadbackPixels> scoped;
    const GpuSlotFrame next = f.write(lease, {4, 5, 6, 255});
    ASSERT_TRUE(f.present(lease, next, [&](ReadbackPixels p) { scoped.set_value(std::move(p)); }));
    EXPECT_EQ(scoped.get_future().get().bgra, testing::solid_bgra(8, 4, {4, 5, 6, 255}));

    // A callback with nothing to deliver is dropped uncalled.
    auto dropped = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = dropped;
    GpuSlotFrame none = next;
    none.event.reset();
    f.state->read_back_gpu_frame(lease, none, [held = std::move(dropped)](ReadbackPixels) { ++*held; });
    EXPECT_TRUE(watch.expired());
}

TEST(PresentSlots, TheColourDeltaRedrawsAPresentedSlotAfterItsNextWriterChangedIt) {
    const struct {
        const char* what;
        std::optional<ProgramTextureKey> key;
    } cases[] = {{"without a key", std::nullopt}, {"settled under a key", ProgramTextureKey{{7, 7, 7}, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Slots f;
        const GpuPresentLease lease = take(f.acquire());
        const GpuSlotFrame frame = f.write(lease, {10, 20, 30, 255});
        const auto shown = f.state->render_program_gpu_frame(lease, frame, nullptr, std::nullopt, c.key, false);
        ASSERT_TRUE(shown && *shown);
        (void)f.write(lease, {200, 200, 200, 255});
        ASSERT_EQ(f.state->render_program_color_preview({}), true);
        EXPECT_EQ(f.program_pixel(4, 2), (Px{10, 20, 30, 255}));
        f.state->wait_for_gpu_presents(0, Clock::now() + std::chrono::milliseconds(250));
    }
}

TEST(PresentSlots, PlaybackStartUpStopsWhenNoSlotFreesBeforeTheDeadline) {
    Slots f;
    std::vector<GpuPresentLease> leases;
    for (int i = 0; i < 8; ++i) leases.push_back(take(f.acquire(8, 4, 8)));
    auto out = f.state->acquire_playback_gpu_present_lease_until(8, 4, Clock::now(), [] { return true; });
    ASSERT_TRUE(std::holds_alternative<LeaseStopped>(out));
    EXPECT_TRUE(std::get<LeaseStopped>(out).still_current);
    leases.pop_back();
    out = f.state->acquire_playback_gpu_present_lease_until(8, 4, Clock::now(), [] { return true; });
    EXPECT_TRUE(std::holds_alternative<GpuPresentLease>(out));
}

}  // namespace
}  // namespace tavik::preview
