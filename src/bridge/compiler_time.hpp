#pragma once
// Time steps the flat render-segment compiler shares: the editor's exact
// times as the timeline language's, seconds on the 1/300300 s grid, and exact
// comparison (the editor's own ordering compares doubles).

#include <compare>

#include "taviklang/ast/time.hpp"
#include "types/time.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::state::compiler_time {

inline taviklang::ast::Time to_ast(const types::Time& t) { return taviklang::ast::Time::from_rational(t.num, t.den); }
inline taviklang::ast::Duration to_ast_duration(const types::Time& t) {
    return taviklang::ast::Duration::from_rational(t.num, t.den);
}

// Seconds rounded to the nearest 1/300300 s and reduced (0 as 0/1).
inline types::Time from_secs(double seconds) {
    const auto t = taviklang::ast::Time::from_secs_f64(seconds);
    return types::Time::from_rational(t.num, t.den);
}

inline std::strong_ordering exact_compare(const types::Time& a, const types::Time& b) {
    using utils::exact_fraction::Int128;
    const Int128 l = static_cast<Int128>(a.num) * b.den;
    const Int128 r = static_cast<Int128>(b.num) * a.den;
    return l <=> r;
}
inline const types::Time& exact_max(const types::Time& a, const types::Time& b) {
    return exact_compare(a, b) < 0 ? b : a;
}
inline const types::Time& exact_min(const types::Time& a, const types::Time& b) {
    return exact_compare(b, a) < 0 ? b : a;
}

}  // namespace tavik::state::compiler_time
