// GPU-resident Program frames against present slots the tests fill: the
// settle rule and its switch, the present of a written slot, and what the
// read-back does for a painted and for a superseded frame.

#include <gtest/gtest.h>

#include <cstring>

#include "preview/monitors/program/mlt_path/gpu_present.hpp"
#include "src/commands/metal_preview/program/paint_fixture.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

using testing::kGreen;
using testing::PaintFixture;
namespace presented = commands::mlt_frame::presented;

TEST(GpuSettleRule, SettlesOnlyForMatchingAspectsWhileTheSwitchIsOn) {
    struct Case {
        std::uint32_t w, h, tw, th;
        bool settles;
    };
    const Case cases[] = {
        {0, 1080, 1920, 1080, true}, {1920, 0, 1920, 1080, true},  {1920, 1080, 0, 1080, true},
        {1920, 1080, 1920, 0, true}, {1920, 1080, 1280, 720, true}, {1920, 1080, 1080, 1920, false},
        {1920, 1080, 1920, 1080, true}, {1918, 1080, 1920, 1080, false},
        // Products past 32 bits must not wrap into a false match.
        {4294967295u, 2, 4294967295u, 2, true}, {4294967295u, 2, 2, 4294967295u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " vs " << c.tw << "x" << c.th);
        EXPECT_EQ(settles_on_gpu_with(true, c.w, c.h, c.tw, c.th), c.settles);
        EXPECT_FALSE(settles_on_gpu_with(false, c.w, c.h, c.tw, c.th));
    }
}

TEST(GpuSettleRule, TheSwitchIsOffOnlyForExactlyZero) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{nullptr, true}, {"0", false}, {"00", true}, {"", true}, {"1", true}, {"0 ", true},
                          {"false", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(gpu_settle_enabled_value(c.value), c.on);
    }
}

// A monitor whose present slots the test writes, as a renderer would.
struct Slots : PaintFixture {
    Slots() { state->set_slot_allocator(std::make_shared<preview::SoftwareSlotAllocator>()); }
    ~Slots() { same_graph::forget(); }

    preview::GpuPresentLease write(testing::Px px) {
        std::optional<preview::GpuPresentLease> lease = state->acquire_gpu_present_lease(8, 4);
        EXPECT_TRUE(lease);
        const auto bytes = preview::testing::solid_bgra(8, 4, px);
        std::memcpy(lease->texture()->bgra.data(), bytes.data(), bytes.size());
        return std::move(*lease);
    }
    preview::GpuSlotFrame slot_frame() {
        auto event = std::make_shared<preview::SoftwareEvent>();
        event->signal(1);
        preview::GpuSlotFrame slot;
        slot.event = event;
        slot.signal_value = 1;
        slot.width = 8;
        slot.height = 4;
        slot.tick_id = 12;
        return slot;
    }
    same_graph::SameGraphKey key() const {
        same_graph::SameGraphKey k;
        k.graph_id = sequence;
        k.frame_time = 0.4;
        k.output_width = 8;
        k.output_height = 4;
        return k;
    }
    GpuSettle settle() {
        GpuSettle s;
        s.key = key();
        s.revision = revision();
        s.presented = {sequence, revision(), 0, 0.4, 0};
        s.stamp = {epoch(), revision()};
        s.store = true;
        s.stores.store_frame = [this](SharedBgraFrame frame) { stored.push_back(std::move(frame)); };
        s.stores.store_superseded = [this](SharedBgraFrame frame) { superseded.push_back(std::move(frame)); };
        return s;
    }
    Result<bool> paint(const preview::SubmitOutcome& ticket, preview::GpuPresentLease lease,
                       std::optional<GpuSettle> s, std::optional<std::uint64_t> cache_epoch = {}) {
        GpuPaintRequest request{.app_state = *app_state,
                                .preview = *state,
                                .lease = std::move(lease),
                                .slot = slot_frame(),
                                .cancel = ticket.cancel,
                                .request_id = ticket.generation,
                                .paint_token = 9,
                                .proxy_mode = false,
                                .revision = revision(),
                                .cache_epoch = cache_epoch.value_or(epoch()),
                                .frame_time = 0.4,
                                .presented = {sequence, revision(), 0, 0.4, 0},
                                .settle = std::move(s),
                                .record = [this](std::string_view label) { recorded.emplace_back(label); }};
        auto painted = runtime::block_on(paint_gpu_frame_if_current(std::move(request)));
        state->readback_threads().join_all();
        return painted;
    }

    utils::Uuid sequence = utils::Uuid::v4();
    std::vector<SharedBgraFrame> stored;
    std::vector<SharedBgraFrame> superseded;
    std::vector<std::string> recorded;
};

TEST(GpuPresent, APaintedSettlingFrameIsShownRememberedPublishedAndStored) {
    Slots f;
    auto ticket = f.submit();
    const std::uint64_t generation = presented::presented_records().generation();
    auto painted = f.paint(ticket, f.write(kGreen), f.settle());
    ASSERT_TRUE(painted) << painted.error().to_string();
    EXPECT_TRUE(*painted);
    EXPECT_EQ(f.program_pixel(3, 2), kGreen);
    EXPECT_EQ(f.recorded, std::vector<std::string>{"mlt_render"});

    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_TRUE(f.superseded.empty());
    const SharedBgraFrame& back = f.stored.front();
    ASSERT_EQ(back->width, 8u);
    ASSERT_EQ(back->bytes.size(), 8u * 4 * 4);
    EXPECT_EQ(back->bytes.bytes()[1], kGreen[1]);

    auto again = same_graph::reusable(f.key(), f.revision());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), back.get());
    EXPECT_GT(presented::presented_records().generation(), generation);
    auto shown = presented::presented_program_frame({f.sequence, f.revision(), 0, 0.4});
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::get<presented::PresentedPicture>(shown->pixels).frame.get(), back.get());
}

TEST(GpuPresent, ASupersededSettlingFrameIsStoredAsSupersededAndNeverPublished) {
    Slots f;
    auto ticket = f.submit();
    (void)f.submit();  // the newer request supersedes it before its present
    const std::uint64_t generation = presented::presented_records().generation();
    auto painted = f.paint(ticket, f.write(kGreen), f.settle());
    ASSERT_TRUE(painted);
    EXPECT_FALSE(*painted);
    EXPECT_TRUE(f.recorded.empty());
    EXPECT_TRUE(f.stored.empty());
    ASSERT_EQ(f.superseded.size(), 1u);
    EXPECT_FALSE(same_graph::reusable(f.key(), 0));
    EXPECT_EQ(presented::presented_records().generation(), generation);
}

TEST(GpuPresent, ARealtimeFrameIsShownWithoutAReadBackOrStore) {
    Slots f;
    auto ticket = f.submit();
    auto painted = f.paint(ticket, f.write(kGreen), std::nullopt);
    ASSERT_TRUE(painted);
    EXPECT_TRUE(*painted);
    EXPECT_EQ(f.program_pixel(1, 1), kGreen);
    EXPECT_EQ(f.recorded, std::vector<std::string>{"mlt_render_gpu"});
    EXPECT_FALSE(same_graph::reusable(f.key(), 0));
}

TEST(GpuPresent, StaleStampsOrAnotherProxyModeRefuseThePresent) {
    for (int which = 0; which < 2; ++which) {
        Slots f;
        auto ticket = f.submit();
        const int before = f.program_frames();
        preview::GpuPresentLease lease = f.write(kGreen);
        const std::uint64_t started_epoch = f.epoch();
        if (which == 0) (void)f.app_state->cache.invalidate_mlt_frame_cache();
        if (which == 1) f.set_proxy_mode(true);
        auto painted = f.paint(ticket, std::move(lease), std::nullopt, started_epoch);
        ASSERT_TRUE(painted);
        EXPECT_FALSE(*painted);
        EXPECT_EQ(f.program_frames(), before);
    }
}

TEST(GpuPresent, TheReadBackActionClosesItsSignalUnlessPainted) {
    for (bool painted : {true, false}) {
        SCOPED_TRACE(painted);
        auto signal = std::make_shared<SettleSignal>();
        int stored = 0;
        int superseded = 0;
        GpuSettle s;
        s.store = true;
        s.stores.store_frame = [&](SharedBgraFrame) { ++stored; };
        s.stores.store_superseded = [&](SharedBgraFrame) { ++superseded; };
        {
            preview::PixelCallback action = readback(std::move(s), painted, 0, SettleSender(signal));
            EXPECT_EQ(signal->state(), SettleSignal::State::Pending);
            preview::ReadbackPixels pixels;
            pixels.bgra.assign(16, 1);
            pixels.width = 2;
            pixels.height = 2;
            action(std::move(pixels));
        }
        EXPECT_EQ(signal->state(), painted ? SettleSignal::State::Fired : SettleSignal::State::Closed);
        EXPECT_EQ(stored, painted ? 1 : 0);
        EXPECT_EQ(superseded, painted ? 0 : 1);
        same_graph::forget();
    }
    // An action the core drops uncalled closes the signal: a waiter ends at once.
    auto signal = std::make_shared<SettleSignal>();
    { preview::PixelCallback dropped = readback(GpuSettle{}, true, 0, SettleSender(signal)); }
    EXPECT_EQ(signal->state(), SettleSignal::State::Closed);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runtime::block_on(signal->wait_until(started + std::chrono::seconds(5))));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
