// The same-graph memory: which keys match (the divisor only on the motion
// lane), and that a graph rebuilt after the paint is never answered from it.

#include <gtest/gtest.h>

#include <functional>

#include "preview/monitors/program/mlt_path/same_graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_path::same_graph {
namespace {

SameGraphKey base() {
    static const utils::Uuid id = utils::Uuid::v4();
    return SameGraphKey{id, 1.25, 1920, 1080, 4, ScrubGraphLane::Preview, 1, false, true};
}

TEST(SameGraphKey, EveryFieldCountsButTheDivisorOffTheMotionLane) {
    struct Case {
        const char* name;
        std::function<void(SameGraphKey&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"same", [](SameGraphKey&) {}, true},
        {"graph", [](SameGraphKey& k) { k.graph_id = utils::Uuid::v4(); }, false},
        {"time", [](SameGraphKey& k) { k.frame_time = 1.2500001; }, false},
        {"width", [](SameGraphKey& k) { k.output_width = 1280; }, false},
        {"height", [](SameGraphKey& k) { k.output_height = 720; }, false},
        {"epoch", [](SameGraphKey& k) { k.cache_epoch = 5; }, false},
        {"lane", [](SameGraphKey& k) { k.lane = ScrubGraphLane::SharedPlayback; }, false},
        {"divisor off motion", [](SameGraphKey& k) { k.render_divisor = 4; }, true},
        {"proxies", [](SameGraphKey& k) { k.use_proxies = true; }, false},
        {"effects", [](SameGraphKey& k) { k.preview_effects = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SameGraphKey changed = base();
        c.change(changed);
        EXPECT_EQ(changed == base(), c.equal);
    }
    SameGraphKey motion = base();
    motion.lane = ScrubGraphLane::Motion;
    SameGraphKey other = motion;
    other.render_divisor = 2;
    EXPECT_FALSE(motion == other);
}

TEST(SameGraphMemory, AnswersOnlyTheRememberedKeyAtAStampItCovers) {
    forget();
    auto frame = std::make_shared<const mlt::timeline::BgraFrame>();
    EXPECT_FALSE(reusable(base(), 0));
    remember(base(), 7, frame);
    auto hit = reusable(base(), 7);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->get(), frame.get());
    EXPECT_TRUE(reusable(base(), 3));
    EXPECT_FALSE(reusable(base(), 8));  // rebuilt after the paint
    SameGraphKey later = base();
    later.frame_time = 2;
    EXPECT_FALSE(reusable(later, 0));

    // A new paint replaces the old one; the old frame is let go.
    std::weak_ptr<const mlt::timeline::BgraFrame> old = frame;
    frame.reset();
    hit.reset();
    remember(later, 9, std::make_shared<const mlt::timeline::BgraFrame>());
    EXPECT_TRUE(old.expired());
    EXPECT_FALSE(reusable(base(), 0));
    EXPECT_TRUE(reusable(later, 9));
    forget();
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path::same_graph
