// The prefetch after an exact scrub request: the frames around the centre,
// ahead first, and it stops at the first sign of a newer request. The quiet
// period and the render are injected, so nothing sleeps.

#include "preview/scrub/scrub_prefetch.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "preview/scrub/scrub_hot_ring.hpp"

namespace tavik::commands::scrub {
namespace {

using scrub_hot_ring::ScrubHotRing;
using Plan = std::vector<std::uint32_t>;

TEST(PrefetchPlan, AheadFirstThenBehindFarthestFirstWithinTheSequence) {
    struct Case {
        std::uint32_t centre, last;
        Plan plan;
    };
    const Case cases[] = {
        {10, 100, {11, 12, 13, 14, 4, 5, 6, 7, 8, 9}},
        {2, 3, {3, 0, 1}},
        {0, 0, {}},
        {98, 99, {99, 92, 93, 94, 95, 96, 97}},
        {4294967290u, 4294967294u, {4294967291u, 4294967292u, 4294967293u, 4294967294u, 4294967284u, 4294967285u,
                                    4294967286u, 4294967287u, 4294967288u, 4294967289u}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefetch_plan(c.centre, c.last), c.plan) << c.centre << " of " << c.last;
    }
}

class Prefetch : public ::testing::Test {
protected:
    Prefetch() {
        request_.input.fps_num = 25;
        request_.input.fps_den = 1;
        request_.input.frame_count = 100;
        request_.scale = 0.5;
        request_.scale_milli = 500;
        request_.sequence_id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b1");
        request_.cache_epoch = 3;
        request_.sequence_version = 9;
        request_.centre = 10;
        request_.generation = ring_->generation.fetch_add(1) + 1;
    }

    ScrubHotKey key_at(std::uint32_t index) const {
        return ScrubHotKey{request_.sequence_id, request_.cache_epoch, request_.sequence_version, index, 500};
    }

    // Runs the prefetch to its end; `during_quiet` runs while it waits, and
    // `during_render(n)` while its n-th render (from 0) is in flight.
    void run() {
        PrefetchServices services;
        services.quiet = [this]() -> runtime::Task<void> {
            if (during_quiet) during_quiet();
            co_return;
        };
        services.render = [this](const MltFrameInput&, double t, double scale,
                                 CancelFlag cancel) -> runtime::Task<Result<HotRender>> {
            const auto index = static_cast<std::uint32_t>(std::lround(t * 25));
            rendered.push_back(index);
            EXPECT_EQ(scale, 0.5);
            if (during_render) during_render(rendered.size() - 1);
            if (next_outcome) {
                auto outcome = std::move(*next_outcome);
                next_outcome.reset();
                co_return outcome;
            }
            // The session answers a raised token as suppressed.
            if (cancel->load()) co_return HotRender{Suppressed{}};
            co_return HotRender{HotFrame{std::make_shared<const std::vector<std::uint8_t>>(4, 1), t, 1, 1}};
        };
        runtime::block_on(run_scrub_prefetch(ring_, request_, std::move(services)));
    }

    // What a newer scrub request does before it looks into the ring.
    void newer_request() {
        ring_->generation.fetch_add(1);
        ring_->abort_prefetch();
    }

    std::shared_ptr<ScrubHotRing> ring_ = std::make_shared<ScrubHotRing>();
    PrefetchRequest request_;
    std::function<void()> during_quiet;
    std::function<void(std::size_t)> during_render;
    std::optional<Result<HotRender>> next_outcome;
    Plan rendered;
};

TEST_F(Prefetch, RendersThePlanIntoTheRingSkippingFramesAlreadyThere) {
    ring_->put(key_at(12), HotFrame{std::make_shared<const std::vector<std::uint8_t>>(4, 2), 0.48, 1, 1});
    run();
    EXPECT_EQ(rendered, (Plan{11, 13, 14, 4, 5, 6, 7, 8, 9}));
    for (std::uint32_t index : prefetch_plan(10, 99)) EXPECT_TRUE(ring_->contains(key_at(index))) << index;
    const auto eleventh = ring_->get(key_at(11));
    ASSERT_TRUE(eleventh);
    EXPECT_DOUBLE_EQ(eleventh->time_secs, 11.0 / 25.0);
}

TEST_F(Prefetch, ARequestDuringTheQuietPeriodMeansItNeverStarts) {
    during_quiet = [this] { newer_request(); };
    run();
    EXPECT_TRUE(rendered.empty());
    EXPECT_EQ(ring_->size(), 0u);
}

TEST_F(Prefetch, ClearDuringTheQuietPeriodEndsItWithoutRendering) {
    during_quiet = [this] { ring_->clear(); };
    run();
    EXPECT_TRUE(rendered.empty());
}

TEST_F(Prefetch, ARequestWhileItRendersCancelsThatRenderAndStopsIt) {
    during_render = [this](std::size_t n) {
        if (n == 1) newer_request();
    };
    run();
    EXPECT_EQ(rendered, (Plan{11, 12}));
    EXPECT_TRUE(ring_->contains(key_at(11)));
    EXPECT_FALSE(ring_->contains(key_at(12)));
    EXPECT_EQ(ring_->size(), 1u);
}

TEST_F(Prefetch, ASupersededCompileOrAnErrorEndsItAtOnce) {
    next_outcome = HotRender{Superseded{}};
    run();
    EXPECT_EQ(rendered, (Plan{11}));
    EXPECT_EQ(ring_->size(), 0u);

    rendered.clear();
    next_outcome = Result<HotRender>(std::unexpected(TavikError::internal("render failed")));
    run();
    EXPECT_EQ(rendered, (Plan{11}));
    EXPECT_EQ(ring_->size(), 0u);
}

}  // namespace
}  // namespace tavik::commands::scrub
