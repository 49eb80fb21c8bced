#pragma once
// Whole copies of clips whose state the timeline text cannot carry: which
// clips the sidecar keeps in `clip_state`, and what of a kept copy is put
// back onto the clip the text produced.

#include "types/clip/item.hpp"
#include "types/time.hpp"

namespace tavik::bridge::sidecar::clip_state {

// source_out − source_in (reduced), divided by a static speed that is
// positive, finite and not 1 (within 2^-52), on the 1/300300 s grid. A
// keyframed speed leaves the source length as it is.
types::Time retimed_source_length(const types::clip::Clip& clip);

// Text and caption clips always; colour mattes with a label colour or a
// group; adjustment and nested clips also with grade masks or a lift, gamma,
// gain or offset wheel; media clips with anything of that, transitions,
// crossfades, masks, speed points, or a length that its speed does not
// explain.
bool needs_clip_state(const types::clip::ClipItem& item);

// Copies onto `clip` what `stored` (of the same kind; another kind changes
// nothing) holds beyond the text. `previous` is the item before `clip` on
// its track, if any: a media clip that ends exactly where this one starts
// keeps its own incoming transition.
void restore(types::clip::ClipItem& clip, const types::clip::ClipItem& stored,
             const types::clip::ClipItem* previous);

}  // namespace tavik::bridge::sidecar::clip_state
