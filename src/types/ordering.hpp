#pragma once
// The one time order of clips and markers: ascending start in double
// seconds, stable (equal starts keep their previous order), no second key.
// Starts are compared under the IEEE 754 total order, the only comparison
// of doubles that stays a strict weak order when a stored 0/0 time yields
// NaN; for every other start it agrees with plain less-than.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "types/clip/item.hpp"
#include "types/marker.hpp"

namespace tavik::types {

// totalOrder: -NaN < -inf < … < -0.0 < +0.0 < … < +inf < +NaN.
constexpr bool total_order_less(double a, double b) {
    const auto key = [](double v) {
        const auto bits = std::bit_cast<std::int64_t>(v);
        return bits < 0 ? bits ^ INT64_MAX : bits;
    };
    return key(a) < key(b);
}

// Stable ascending sort of `list` by key(element) (a double).
template <class T, class Key>
void stable_sort_by_start(std::vector<T>& list, Key&& key) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const T& a, const T& b) { return total_order_less(key(a), key(b)); });
}

// A track's items by timeline_in (moves handles, never records).
void sort_clips(std::vector<clip::ClipItem>& clips);

// A sequence's markers by time_secs.
void sort_markers(std::vector<Marker>& markers);

// References to clip records of one kind (media or caption clips gathered
// across tracks) by their timeline_in.
template <class Record>
void sort_by_timeline_in(std::vector<Record*>& records) {
    stable_sort_by_start(records, [](const Record* r) { return r->timeline_in.to_seconds(); });
}

}  // namespace tavik::types
