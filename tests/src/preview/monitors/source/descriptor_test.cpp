// The Source monitor's frame identity: same path, tick and exactness give
// one identity, a tick or the exact flag apart give another; ticks round
// half away from zero and saturate.

#include "preview/monitors/source/descriptor.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavik::commands::metal_preview::source {
namespace {

TEST(SourcePseudoDescriptor, TicksRoundHalfAwayFromZeroAndSaturate) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        double seconds;
        std::int64_t ticks;
    };
    const Case cases[] = {
        // 1/128 s is exactly 937.5 ticks.
        {1.5, 180000},          {1.0 / 128, 938},     {-1.0 / 128, -938},  {0.4 / 120000, 0},
        {1e300, kMax},          {-1e300, kMin},       {std::numeric_limits<double>::quiet_NaN(), 0},
        {-2.25, -270000},
    };
    for (const Case& c : cases) EXPECT_EQ(source_time_ticks(c.seconds), c.ticks) << c.seconds;
}

TEST(SourcePseudoDescriptor, IdentityFollowsPathTickAndExactness) {
    const auto at = [](const char* path, bool exact, double t) {
        return source_pseudo_descriptor(path, exact, t).content_hash;
    };
    // 1.0 s and 1.0 s + a third of a tick round to the same tick.
    EXPECT_EQ(at("/m/a.mov", false, 1.0), at("/m/a.mov", false, 1.0 + 1.0 / 360000));
    EXPECT_NE(at("/m/a.mov", false, 1.0), at("/m/a.mov", false, 1.0 + 1.0 / 120000));
    EXPECT_NE(at("/m/a.mov", false, 1.0), at("/m/a.mov", true, 1.0));
    EXPECT_NE(at("/m/a.mov", false, 1.0), at("/m/b.mov", false, 1.0));

    const auto d = source_pseudo_descriptor("/m/a.mov", true, 0.25);
    EXPECT_TRUE(d.sequence_id.is_nil());
    EXPECT_EQ(d.edit_version, 0u);
    EXPECT_EQ(d.time_ticks, 30000);
    EXPECT_EQ(d.canvas, (preview::descriptor::Canvas{0, 0, 120000, 1}));
    EXPECT_EQ(d.quality_hint, preview::descriptor::QualityHint::Scrub);
    EXPECT_TRUE(d.layers.empty());
    EXPECT_TRUE(d.captions.empty());
}

}  // namespace
}  // namespace tavik::commands::metal_preview::source
