#pragma once
// The \clip / \iclip region of one caption clip: rectangles or vector
// drawings in script coordinates, with the script resolution they refer to.
// Derived from the cue text each time a cue becomes a clip.
//
//   json::to_text(CaptionAssClipShape{ClipRect{.x1 = 10, .y1 = 5}});
//   // {"kind":"rect","inverse":false,"x0":0.0,"y0":0.0,"x1":10.0,"y1":5.0}

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

struct ClipRect {
    bool inverse = false;  // \iclip: draw only outside
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

struct ClipDrawing {
    bool inverse = false;
    std::uint32_t scale = 1;  // at least 1 as the clip reader makes it
    std::string drawing;      // ASS drawing commands as written in the tag
    friend bool operator==(const ClipDrawing&, const ClipDrawing&) = default;
};

using CaptionAssClipShape = std::variant<ClipRect, ClipDrawing>;

struct CaptionAssClip {
    float play_res_x = 0;
    float play_res_y = 0;
    std::vector<CaptionAssClipShape> shapes;
    friend bool operator==(const CaptionAssClip&, const CaptionAssClip&) = default;
};

std::string to_debug_string(const CaptionAssClipShape& shape);
std::string to_debug_string(const CaptionAssClip& clip);
std::ostream& operator<<(std::ostream& os, const CaptionAssClip& clip);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::ClipRect>
    : tavik::json::Record<tavik::types::caption::ClipRect, "variant CaptionAssClipShape::Rect"> {
    using R = tavik::types::caption::ClipRect;
    static constexpr auto fields = std::tuple{
        field<"inverse">(&R::inverse), field<"x0">(&R::x0), field<"y0">(&R::y0),
        field<"x1">(&R::x1),           field<"y1">(&R::y1),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::ClipDrawing>
    : tavik::json::Record<tavik::types::caption::ClipDrawing,
                          "variant CaptionAssClipShape::Drawing"> {
    using D = tavik::types::caption::ClipDrawing;
    static constexpr auto fields = std::tuple{
        field<"inverse">(&D::inverse),
        field<"scale">(&D::scale),
        field<"drawing">(&D::drawing),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionAssClipShape>
    : tavik::json::TaggedEnum<tavik::types::caption::CaptionAssClipShape, "CaptionAssClipShape",
                              "kind"> {
    static constexpr auto tags = std::array<std::string_view, 2>{"rect", "drawing"};
};

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionAssClip>
    : tavik::json::Record<tavik::types::caption::CaptionAssClip, "CaptionAssClip"> {
    using C = tavik::types::caption::CaptionAssClip;
    static constexpr auto fields = std::tuple{
        field<"play_res_x">(&C::play_res_x),
        field<"play_res_y">(&C::play_res_y),
        field<"shapes">(&C::shapes),
    };
};

// Compiled once, in ass_clip.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::ClipRect);
TAVIK_JSON_EXTERN(tavik::types::caption::ClipDrawing);
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionAssClipShape);
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionAssClip);
