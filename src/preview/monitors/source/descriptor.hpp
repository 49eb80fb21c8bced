#pragma once
// The identity of one Source monitor frame for its paint scheduler. The
// Source monitor shows a single file, not a sequence, so its descriptor has
// no layers and no sequence: the file's path, the time and whether an exact
// frame was asked for are the whole picture.
//
//   auto d = source_pseudo_descriptor("/m/a.mov", false, 1.5);   // time_ticks 180000

#include <cstdint>
#include <string_view>

#include "preview/descriptor/frame_descriptor.hpp"

namespace tavik::commands::metal_preview::source {

// Seconds as descriptor ticks (120000 a second), rounded half away from
// zero and saturated to the signed 64-bit range; NaN counts as 0.
std::int64_t source_time_ticks(double time_secs);

// SipHash-1-3 (zero keys) over the path's bytes, 0xFF, the ticks as 8
// little-endian bytes and one byte for `exact`.
std::uint64_t source_content_hash(std::string_view media_path, std::int64_t time_ticks, bool exact);

// Nil sequence, revision 0, an empty 0×0 canvas at 120000/1 (every tick a
// frame), scrub quality, no layers or captions, and the content hash above.
preview::descriptor::FrameDescriptor source_pseudo_descriptor(std::string_view media_path, bool exact,
                                                              double time_secs);

}  // namespace tavik::commands::metal_preview::source
