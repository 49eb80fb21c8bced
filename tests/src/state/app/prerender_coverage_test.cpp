#include "state/app/prerender_coverage.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "src/mlt_engine/frame_cache/frame_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::state::app {
namespace {

using mlt_engine::MltFrameCacheKey;
using mlt_engine::frame_cache::MltFrameDisk;
using mlt_engine::frame_cache::testing::key_of;
using mlt_engine::frame_cache::testing::make_frame;

PrerenderPlan plan_of(double duration, std::size_t segments, std::uint64_t version = 0, std::uint64_t generation = 0) {
    PrerenderPlan plan;
    plan.key = utils::Uuid::parse("5f0c8a4e-1b2d-4c3e-8f9a-0b1c2d3e4f50").value();
    plan.sequence_version = version;
    plan.generation = generation;
    plan.duration = duration;
    plan.segment_count = segments;
    return plan;
}

class PrerenderCoverageTest : public ::testing::Test {
protected:
    test::ScratchDir dir_{"prerender-coverage"};
    MltFrameDisk disk_ = MltFrameDisk::create(dir_.path() / "frames-v3", 1 << 24);

    std::vector<MltFrameCacheKey> on_disk(std::initializer_list<std::uint8_t> ids) {
        std::vector<MltFrameCacheKey> keys;
        for (const std::uint8_t id : ids) {
            EXPECT_TRUE(disk_.store_if(key_of(id), make_frame(2, 2), [] { return true; }));
            keys.push_back(key_of(id));
        }
        return keys;
    }
};

TEST_F(PrerenderCoverageTest, MarksOnlyInsideItsOwnPlan) {
    MltPrerenderCoverage coverage;
    const PrerenderPlan plan = plan_of(60.0, 12);
    EXPECT_FALSE(coverage.mark_ready(plan, 0, {})) << "no plan yet";
    coverage.set_plan(plan);

    PrerenderPlan other_duration = plan;
    other_duration.duration = 60.000000001;
    PrerenderPlan other_version = plan;
    other_version.sequence_version = 1;
    PrerenderPlan other_count = plan;
    other_count.segment_count = 13;
    PrerenderPlan other_key = plan;
    other_key.key = utils::Uuid::v4();
    struct Case {
        const PrerenderPlan* plan;
        std::size_t index;
        bool recorded;
    };
    const Case cases[] = {{&plan, 0, true},          {&plan, 11, true},          {&plan, 12, false},
                          {&other_duration, 1, false}, {&other_version, 1, false}, {&other_count, 1, false},
                          {&other_key, 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(coverage.mark_ready(*c.plan, c.index, {key_of(1)}), c.recorded) << "index " << c.index;
    }
    EXPECT_EQ(coverage.ready().size(), 2u);

    coverage.set_plan(plan_of(30.0, 6));
    EXPECT_TRUE(coverage.ready().empty()) << "a new plan drops the old marks";
    coverage.clear();
    EXPECT_FALSE(coverage.plan());
}

TEST_F(PrerenderCoverageTest, SnapshotsListSpansStalenessAndForgetEvictedSegments) {
    MltPrerenderCoverage coverage;
    EXPECT_EQ(coverage.snapshot(0, 0, disk_).segment_count, 0u);

    const PrerenderPlan plan = plan_of(17.5, 4, 3, 1);
    coverage.set_plan(plan);
    ASSERT_TRUE(coverage.mark_ready(plan, 3, on_disk({1, 2})));
    ASSERT_TRUE(coverage.mark_ready(plan, 0, on_disk({3})));
    // Segment 1's second frame never reached the disk (or was evicted).
    std::vector<MltFrameCacheKey> partial = on_disk({4});
    partial.push_back(key_of(5));
    ASSERT_TRUE(coverage.mark_ready(plan, 1, partial));

    const auto current = coverage.snapshot(3, 1, disk_);
    EXPECT_EQ(current.segment_count, 4u);
    const std::vector<MltPrerenderSegment> expected = {{0, 0.0, 5.0, false}, {3, 15.0, 17.5, false}};
    EXPECT_EQ(current.segments, expected);
    EXPECT_EQ(coverage.ready().size(), 2u) << "the incomplete segment is forgotten";

    (void)on_disk({5});
    EXPECT_EQ(coverage.snapshot(3, 1, disk_).segments.size(), 2u) << "it stays gone until marked again";

    for (const auto& [version, generation] : {std::pair<std::uint64_t, std::uint64_t>{4, 1}, {3, 2}}) {
        const auto after = coverage.snapshot(version, generation, disk_);
        ASSERT_EQ(after.segments.size(), 2u) << "stale segments are still listed";
        EXPECT_TRUE(after.segments[0].stale && after.segments[1].stale);
    }
}

}  // namespace
}  // namespace tavik::state::app
