#pragma once
// The \clip and \iclip tags of one caption line, read in a pass of their
// own before the text is scanned: the last rectangle wins (and can be
// animated by \t), the first vector clip wins.
//
//   ClipTagState clip = ClipTagState::whole_area(384, 288);
//   apply_clip_token("clip(10,20,300,400)", clip, 1, 0, 1000);
//   // clip.rect_set, rectangle (10, 20, 300, 400)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::types::caption::inline_tags {

struct ClipTagState {
    std::int32_t vector_scale = 1;  // at least 1
    bool vector_inverse = false;
    std::optional<std::string> vector_drawing;  // absent until a vector clip is read
    double rect_x0 = 0;
    double rect_y0 = 0;
    double rect_x1 = 0;
    double rect_y1 = 0;
    bool rect_set = false;
    bool rect_inverse = false;  // of the last rectangle read

    // No clip yet; the rectangle spans the whole play area, so an animated
    // rectangle grows in from there.
    static ClipTagState whole_area(double play_res_x, double play_res_y);

    friend bool operator==(const ClipTagState&, const ClipTagState&) = default;
};

// The trimmed comma-separated arguments of `name(…)`; none when the shape is
// wrong or any argument is empty.
std::optional<std::vector<std::string_view>> clip_fields(std::string_view tag,
                                                         std::string_view name);

// Applies one tag (without its backslash). `progress` 1 replaces the
// rectangle; inside \t the rectangle moves that fraction of the way.
// Transforms nest at most kMaxTransformDepth deep; deeper ones are ignored so
// that hostile text cannot exhaust the stack.
void apply_clip_token(std::string_view tag, ClipTagState& state, double progress,
                      double elapsed_ms, double duration_ms);

namespace clip {

// A whole signed decimal integer (trimmed, optional sign) that saturates at
// the 32-bit limits instead of failing; none for anything else.
std::optional<std::int32_t> parse_ass_i32(std::string_view text);

}  // namespace clip

}  // namespace tavik::types::caption::inline_tags
