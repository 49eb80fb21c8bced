// What of the present slots stands alone: leases freeing their
// slot and waking waiters, acquire_until's stops, read-back rows and the
// switch that turns leases off.

#include <gtest/gtest.h>

#include <future>

#include "preview/gpu_present_pool.hpp"

namespace tavik::preview {
namespace {

using Clock = std::chrono::steady_clock;

GpuPresentLease lease_on(const std::shared_ptr<std::atomic<bool>>& busy,
                         const std::shared_ptr<LeaseAvailability>& availability) {
    busy->store(true);
    return GpuPresentLease(busy, std::make_shared<SharedSlot>(), std::make_shared<SoftwareEvent>(), availability);
}

TEST(PresentLease, DroppingOrReplacingALeaseFreesItsSlotOnce) {
    auto availability = std::make_shared<LeaseAvailability>();
    auto busy = std::make_shared<std::atomic<bool>>(false);
    {
        GpuPresentLease lease = lease_on(busy, availability);
        GpuPresentLease moved = std::move(lease);  // the moved-from lease frees nothing
        EXPECT_TRUE(busy->load());
        EXPECT_EQ(availability->read(), 0u);
    }
    EXPECT_FALSE(busy->load());
    EXPECT_EQ(availability->read(), 1u);

    auto other = std::make_shared<std::atomic<bool>>(false);
    GpuPresentLease a = lease_on(busy, availability);
    a = lease_on(other, availability);
    EXPECT_FALSE(busy->load());
    EXPECT_TRUE(other->load());
    EXPECT_EQ(availability->read(), 2u);
}

TEST(AcquireUntil, StopsAtTheDeadlineOrWhenTheRequestIsNoLongerCurrent) {
    auto availability = std::make_shared<LeaseAvailability>();
    const auto busy = [&] { return AcquireOutcome{LeaseBusy{availability->read(), availability}}; };
    bool current = true;
    const auto is_current = [&] { return current; };

    auto out = acquire_until(busy, Clock::now(), is_current);
    ASSERT_TRUE(std::holds_alternative<LeaseStopped>(out));
    EXPECT_TRUE(std::get<LeaseStopped>(out).still_current);

    current = false;
    out = acquire_until(busy, Clock::now() + std::chrono::hours(1), is_current);
    ASSERT_TRUE(std::holds_alternative<LeaseStopped>(out));
    EXPECT_FALSE(std::get<LeaseStopped>(out).still_current);

    // The deadline passes while the request stops being current.
    int calls = 0;
    out = acquire_until(busy, Clock::now(), [&] { return ++calls == 1; });
    ASSERT_TRUE(std::holds_alternative<LeaseStopped>(out));
    EXPECT_FALSE(std::get<LeaseStopped>(out).still_current);

    const auto unavailable = [] { return AcquireOutcome{LeaseUnavailable{}}; };
    EXPECT_TRUE(std::holds_alternative<LeaseUnavailable>(acquire_until(unavailable, Clock::now(), [] { return true; })));
}

TEST(AcquireUntil, AFreedLeaseWakesTheWaiterWhichThenAcquires) {
    auto availability = std::make_shared<LeaseAvailability>();
    auto slot_busy = std::make_shared<std::atomic<bool>>(false);
    std::optional<GpuPresentLease> held = lease_on(slot_busy, availability);
    std::promise<void> waiting;
    int attempts = 0;
    const auto acquire = [&]() -> AcquireOutcome {
        if (++attempts == 1) {
            LeaseBusy busy{availability->read(), availability};
            waiting.set_value();
            return busy;
        }
        return lease_on(std::make_shared<std::atomic<bool>>(false), availability);
    };
    auto waiter = std::async(std::launch::async, [&] {
        return acquire_until(acquire, Clock::now() + std::chrono::minutes(5), [] { return true; });
    });
    waiting.get_future().wait();
    held.reset();  // frees the slot: generation + 1
    const auto out = waiter.get();
    EXPECT_TRUE(std::holds_alternative<GpuPresentLease>(out));
    EXPECT_EQ(attempts, 2);
}

TEST(Readback, RowsArePaddedTo256BytesAndDeliveredTight) {
    for (const auto& [width, pitch] : {std::pair{1u, 256u}, {64u, 256u}, {65u, 512u}}) {
        EXPECT_EQ(readback_row_pitch(width), pitch) << width;
    }
    auto slot = gpu::Texture::make("slot", 65, 2);
    for (std::size_t i = 0; i < slot->bgra.size(); ++i) slot->bgra[i] = static_cast<std::uint8_t>(i * 7);
    ReadbackThreads threads;
    std::promise<ReadbackPixels> delivered;
    GpuSlotFrame frame;
    frame.time_value = 42;
    frame.tick_id = 9;
    frame.color_space = DisplayColorSpace::DisplayP3;
    read_back_slot(threads, *slot, frame, [&](ReadbackPixels p) { delivered.set_value(std::move(p)); });
    const ReadbackPixels p = delivered.get_future().get();
    EXPECT_EQ(p.bgra, slot->bgra);
    EXPECT_EQ(p.stride, 260u);
    EXPECT_EQ(p.width, 65u);
    EXPECT_EQ(p.height, 2u);
    EXPECT_EQ(p.time_value, 42);
    EXPECT_EQ(p.tick_id, 9u);
    EXPECT_EQ(p.color_space, DisplayColorSpace::DisplayP3);
}

TEST(PresentSwitch, OnlyExactlyZeroTurnsLeasesOff) {
    EXPECT_TRUE(gpu_present_disabled_value("0"));
    for (const char* v : {"1", "false", "", "00", " 0"}) EXPECT_FALSE(gpu_present_disabled_value(v)) << v;
    EXPECT_FALSE(gpu_present_disabled_value(nullptr));
}

TEST(SoftwareEvent, ValuesOnlyGrowAndWaitsEndAtTheDeadline) {
    SoftwareEvent e;
    e.signal(5);
    e.signal(3);
    EXPECT_EQ(e.signaled_value(), 5u);
    EXPECT_TRUE(e.wait_until(5, Clock::now()));
    EXPECT_FALSE(e.wait_until(6, Clock::now()));
}

}  // namespace
}  // namespace tavik::preview
