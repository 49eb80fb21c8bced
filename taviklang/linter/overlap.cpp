#include "taviklang/linter/overlap.hpp"

#include <algorithm>
#include <numeric>

namespace taviklang::linter {

std::vector<std::pair<std::size_t, std::size_t>> overlapping_pairs(const std::vector<Interval>& intervals) {
    // An interval that is empty, reversed or holds a NaN (its end not above
    // its start) overlaps nothing: start_j < end_i <= start_i < end_j <=
    // start_j cannot hold. The others overlap exactly when, met in order of
    // their starts, the earlier one is still open at the later one's start.
    std::vector<std::size_t> order;
    order.reserve(intervals.size());
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        if (intervals[i].end > intervals[i].start) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return intervals[a].start < intervals[b].start; });
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<std::size_t> open;
    for (const std::size_t k : order) {
        const double start = intervals[k].start;
        std::erase_if(open, [&](std::size_t a) { return !(intervals[a].end > start); });
        for (const std::size_t a : open) pairs.emplace_back(std::min(a, k), std::max(a, k));
        open.push_back(k);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace taviklang::linter
