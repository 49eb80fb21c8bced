#include "edit/three_point.hpp"
#include "utils/json/value.hpp"

#include <cmath>

namespace tavik::commands::edit::three_point {

namespace {

using types::Time;
using utils::exact_fraction::Int128;

// Exact order of two times (the float order of `Time` could call two
// different times equal).
bool less(const Time& a, const Time& b) {
    return static_cast<Int128>(a.num) * b.den < static_cast<Int128>(b.num) * a.den;
}

const Time kZero{0, 1};

struct Raw {
    ThreePointRule rule;
    Time timeline_in;
    Time source_in;
    Time source_out;
};

Raw choose(const ThreePointMarks& m) {
    using R = ThreePointRule;
    const auto& si = m.source_in;
    const auto& so = m.source_out;
    const auto& pi = m.program_in;
    const auto& po = m.program_out;
    if (si && so && pi && po) {
        const double tolerance = m.fps > 0 ? 0.5 / m.fps : 0.000001;
        const double sd = (*so - *si).to_seconds();
        const double pd = (*po - *pi).to_seconds();
        if (std::abs(sd - pd) <= tolerance) return {R::ProgramInAnchor, *pi, *si, *so};
        return {R::FourPointProgramPriority, *pi, *si, *si + (*po - *pi)};
    }
    if (si && so && pi) return {R::ProgramInAnchor, *pi, *si, *so};
    if (si && so && po) return {R::Backtiming, *po - (*so - *si), *si, *so};
    if (si && so) return {R::PlayheadFallback, m.playhead, *si, *so};
    if (si && pi && po) return {R::SourceInProgramRange, *pi, *si, *si + (*po - *pi)};
    if (so && pi && po) return {R::SourceOutProgramRange, *pi, *so - (*po - *pi), *so};
    if (pi && po) return {R::ProgramRangeFromStart, *pi, kZero, *po - *pi};
    // At most one source mark from here on; without a timeline in mark the
    // timeline out mark plays no part.
    return {R::PlayheadFallback, pi ? *pi : m.playhead, si ? *si : kZero, so ? *so : m.media_duration};
}

}  // namespace

std::optional<ThreePointPlacement> resolve_three_point(const ThreePointMarks& marks) {
    if (marks.media_duration.num < 1) return std::nullopt;
    Raw raw = choose(marks);
    if (raw.source_in.num < 0) raw.source_in = kZero;
    if (less(marks.media_duration, raw.source_out)) raw.source_out = marks.media_duration;
    if (raw.timeline_in.num < 0) {
        // The material that would fall before the timeline start is skipped.
        raw.source_in = raw.source_in + (kZero - raw.timeline_in);
        raw.timeline_in = kZero;
    }
    if (!less(raw.source_in, raw.source_out)) return std::nullopt;
    return ThreePointPlacement{raw.timeline_in, raw.source_in, raw.source_out, raw.rule};
}

}  // namespace tavik::commands::edit::three_point

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::edit::three_point::ThreePointMarks);
TAVIK_JSON_INSTANTIATE(tavik::commands::edit::three_point::ThreePointPlacement);
