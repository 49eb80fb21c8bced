#pragma once
// Whether a timeline time falls where a transition is under way: paths that
// show one clip's picture alone (the exact decode of a scrub) must leave
// those stretches to the render graph, which blends the two clips.
//
//   if (time_in_transition_window(sequence, t)) …render through MLT…

namespace tavik::types {
struct Sequence;
}

namespace tavik::preview::descriptor {

// True when `time` lies in [start, end) of an incoming or outgoing
// transition of an enabled media clip on any track. A transition of
// duration d > 0 at cut c covers [c, c + d) aligned to the start,
// [c − d, c) aligned to the end and [c − d/2, c + d/2) centred.
bool time_in_transition_window(const types::Sequence& sequence, double time);

}  // namespace tavik::preview::descriptor
