#pragma once
// Drawing mode of caption text: \p<level> turns the text that follows into
// vector drawing commands while the level is 1 or more, \pbo<n> shifts the
// drawings off the baseline.
//
//   DrawingTagState d;
//   apply_drawing_tag("p1", d);    // true, d.scale == 1
//   apply_drawing_tag("pos(1,2)", d);  // false: a placement, not a drawing tag

#include <cstdint>
#include <string_view>

namespace tavik::types::caption::inline_tags {

struct DrawingTagState {
    // The \p level as read, up to 2147483647. Coordinates count in
    // 1/2^(scale-1) script pixels, so whoever draws clamps it first.
    std::int32_t scale = 0;
    std::int32_t baseline_offset = 0;
    bool drawing_mode() const { return scale >= 1; }
    friend bool operator==(const DrawingTagState&, const DrawingTagState&) = default;
};

// True, after updating the state, when the tag is \p or \pbo; a missing or
// unreadable value reads as 0 and still counts.
bool apply_drawing_tag(std::string_view tag, DrawingTagState& state);

}  // namespace tavik::types::caption::inline_tags
