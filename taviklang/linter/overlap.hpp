#pragma once
// The pairs of intervals that overlap (start_j < end_i and start_i < end_j),
// as (i, j) with i < j, ordered by i then j: the order in which comparing
// every pair would find them, found by a sweep over the starts instead, so
// long tracks and caption lists do not cost a comparison per pair.

#include <cstddef>
#include <utility>
#include <vector>

namespace taviklang::linter {

struct Interval {
    double start = 0;
    double end = 0;
};

std::vector<std::pair<std::size_t, std::size_t>> overlapping_pairs(const std::vector<Interval>& intervals);

}  // namespace taviklang::linter
