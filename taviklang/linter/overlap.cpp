#include "taviklang/linter/overlap.hpp"

#include <algorithm>
#include <cmath>

namespace taviklang::linter {

std::vector<std::pair<std::size_t, std::size_t>> overlapping_pairs(const std::vector<Interval>& intervals) {
    // The test is symmetric, so each pair is met once, when its later start
    // k is reached (ties in either order): then start_a <= start_k and the
    // partner a must still be open (end_a > start_k) and begin before k ends
    // (start_a < end_k; it always does when k is not reversed). A reversed or
    // empty interval is never open for a later one, and one holding a NaN
    // overlaps nothing.
    std::vector<std::size_t> order;
    order.reserve(intervals.size());
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        if (!std::isnan(intervals[i].start) && !std::isnan(intervals[i].end)) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return intervals[a].start < intervals[b].start; });
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<std::size_t> open;
    for (const std::size_t k : order) {
        const Interval& current = intervals[k];
        std::erase_if(open, [&](std::size_t a) { return !(intervals[a].end > current.start); });
        for (const std::size_t a : open) {
            if (intervals[a].start < current.end) pairs.emplace_back(std::min(a, k), std::max(a, k));
        }
        if (current.end > current.start) open.push_back(k);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace taviklang::linter
