#pragma once
// A deterministic text form of a render contract for golden tests: one
// "path = value" line per field that is set, in declaration order, so a
// changed field shows as a one-line diff. Numbers are printed shortest
// round-trip without exponent; absent optionals and empty lists print
// nothing; curves and transform points are one line each.
//
//   tracks[0].clips[1].opacity_curve = [0:0.2/1, 10:1/1]

#include <string>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::test {

std::string dump_timeline_spec(const mlt::timeline::TimelineSpec& spec);
std::string dump_clip_spec(const mlt::timeline::ClipSpec& clip);
std::string dump_video_filter(const mlt::timeline::VideoFilterSpec& filter);

}  // namespace tavik::test
