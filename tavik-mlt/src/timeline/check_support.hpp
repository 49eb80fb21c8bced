#pragma once
// Small pieces shared by the contract checks: the failure value and the
// number tests their rules are written in.

#include <cmath>
#include <expected>
#include <string>
#include <string_view>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt::timeline::check {

inline std::unexpected<MltError> fail(std::string reason) {
    return std::unexpected(MltError::invalid_timeline(std::move(reason)));
}

// The label, one space, the check's own words.
inline std::string labelled(std::string_view label, std::string_view words) {
    std::string out;
    out.reserve(label.size() + 1 + words.size());
    out.append(label).push_back(' ');
    out.append(words);
    return out;
}

// Not NaN, not infinite, not below zero; -0.0 passes.
inline bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

// Finite and low <= value <= high.
inline bool within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace tavik::mlt::timeline::check
