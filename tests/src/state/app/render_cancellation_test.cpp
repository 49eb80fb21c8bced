#include "state/app/render_cancellation.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "src/state/app/app_state_fixture.hpp"

namespace tavik::state::app {
namespace {

CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

struct Fixture {
    std::shared_ptr<std::atomic<std::uint64_t>> version = std::make_shared<std::atomic<std::uint64_t>>(0);
    PlaybackRenderCancellation cancellation{version};
};

TEST(PlaybackRenderCancellation, RegistrationsReplaceEachOtherAndLeasesEndOnlyTheirOwn) {
    Fixture f;
    const auto a = flag();
    auto lease_a = f.cancellation.register_render(0, a);
    EXPECT_FALSE(*a);
    EXPECT_EQ(f.cancellation.active_flag(), a);

    const auto b = flag();
    auto lease_b = f.cancellation.register_render(0, b);
    EXPECT_TRUE(*a) << "a newer job cancels the active one";
    EXPECT_FALSE(*b);

    lease_a = PlaybackRenderLease();
    EXPECT_EQ(f.cancellation.active_flag(), b) << "dropping the replaced job's lease leaves the newer one";

    // An equal flag is not the same job: only the very object ends it.
    auto lookalike = f.cancellation.register_render(5, std::make_shared<std::atomic<bool>>(false));
    EXPECT_TRUE(lookalike.cancelled()) << "a job for a version that is not current is cancelled at once";
    EXPECT_EQ(f.cancellation.active_flag(), b) << "and leaves the active job untouched";
    EXPECT_FALSE(*b);

    lease_b = PlaybackRenderLease();
    EXPECT_EQ(f.cancellation.active_flag(), nullptr);
    EXPECT_FALSE(*b) << "ending a registration does not cancel";
}

TEST(PlaybackRenderCancellation, AnEditCancelsTheOlderJobWhichStaysRegistered) {
    const auto state = testing::make_main_state();
    CacheDomain& domain = state->cache;
    const auto a = flag();
    auto lease_a = domain.render_cancellation().register_render(domain.sequence_version(), a);

    EXPECT_EQ(state->bump_sequence_version(), 1u);
    EXPECT_TRUE(*a);
    EXPECT_EQ(domain.render_cancellation().active_flag(), a) << "cancelled, still registered until its lease ends";

    const auto b = flag();
    auto lease_b = domain.render_cancellation().register_render(domain.sequence_version(), b);
    EXPECT_FALSE(*b) << "a job of the new version is not cancelled";
    EXPECT_EQ(domain.render_cancellation().active_flag(), b);
}

}  // namespace
}  // namespace tavik::state::app
