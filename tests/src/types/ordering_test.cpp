// The one time order: ascending start in double seconds, stable, under the
// IEEE total order (which keeps a stored 0/0 start from breaking the sort).

#include <cmath>
#include <limits>

#include "src/types/clip/timeline_fixture.hpp"
#include "types/ordering.hpp"

namespace tavik::types {
namespace {

using clip::ClipItem;
using clip::testing::Gen;

TEST(Ordering, TotalOrderOfDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ordered[] = {-nan, -inf, -1e300, -1.0, -0.0, 0.0, 5e-324, 1.0, inf, nan};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            EXPECT_EQ(total_order_less(ordered[i], ordered[j]), i < j) << i << " " << j;
        }
    }
}

// Items named by their position before the sort.
std::vector<ClipItem> items_starting_at(std::initializer_list<Time> starts) {
    Gen g(1);
    std::vector<ClipItem> items;
    int n = 0;
    for (const Time& t : starts) {
        ClipItem item = clip::testing::make_item(g);
        item.set_timeline_in(t);
        item.visit([&](auto& r) { r.id = utils::Uuid(utils::Uuid::Bytes{static_cast<std::uint8_t>(n)}); });
        items.push_back(std::move(item));
        ++n;
    }
    return items;
}

std::vector<int> order_of(const std::vector<ClipItem>& items) {
    std::vector<int> out;
    for (const ClipItem& item : items) out.push_back(item.id().bytes()[0]);
    return out;
}

TEST(Ordering, ClipsByStartKeepingTiesInPlace) {
    struct Row {
        std::vector<ClipItem> items;
        std::vector<int> expected;
    };
    Row rows[] = {
        {items_starting_at({{1, 30}, {1, 60}, {0, 1}}), {2, 1, 0}},
        {items_starting_at({{2, 4}, {1, 2}, {1, 4}, {1, 2}}), {2, 0, 1, 3}},
        // Different fractions, the same double: equal starts.
        {items_starting_at({{9007199254740993, 1}, {9007199254740992, 1}, {0, 1}}), {2, 0, 1}},
        {items_starting_at({{5, 1}, {-5, 1}, {0, 1}}), {1, 2, 0}},
        {items_starting_at({}), {}},
        {items_starting_at({{3, 1}}), {0}},
    };
    for (Row& row : rows) {
        sort_clips(row.items);
        EXPECT_EQ(order_of(row.items), row.expected);
    }
}

TEST(Ordering, StoredZeroOverZeroStartsSortConsistently) {
    std::vector<ClipItem> items = items_starting_at({{1, 1}, {0, 0}, {0, 1}, {0, 0}, {-1, 1}});
    sort_clips(items);
    const std::vector<int> first = order_of(items);
    // NaN starts stay together, in their previous order, at one end.
    EXPECT_TRUE(first == (std::vector<int>{1, 3, 4, 2, 0}) || first == (std::vector<int>{4, 2, 0, 1, 3}))
        << ::testing::PrintToString(first);
    sort_clips(items);
    EXPECT_EQ(order_of(items), first);
}

TEST(Ordering, MarkersAndRecordReferences) {
    std::vector<Marker> markers(4);
    const double times[] = {2.5, 0.0, 2.5, 1.0};
    for (std::size_t i = 0; i < 4; ++i) {
        markers[i].time_secs = times[i];
        markers[i].name = std::to_string(i);
    }
    sort_markers(markers);
    std::string names;
    for (const Marker& m : markers) names += m.name;
    EXPECT_EQ(names, "1302");

    Gen g(2);
    std::vector<clip::Clip> clips(3, clip::testing::make_media(g));
    clips[0].timeline_in = Time{2, 1};
    clips[1].timeline_in = Time{1, 1};
    clips[2].timeline_in = Time{2, 2};
    std::vector<const clip::Clip*> refs{&clips[0], &clips[1], &clips[2]};
    sort_by_timeline_in(refs);
    EXPECT_EQ(refs, (std::vector<const clip::Clip*>{&clips[1], &clips[2], &clips[0]}));
}

}  // namespace
}  // namespace tavik::types
