#pragma once
// Parameters of the keying and compositing kinds of the video effect list.
// Every field is optional: absent means the document does not set it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "taviklang/ast/names.hpp"
#include "taviklang/ast/record_codec.hpp"

namespace taviklang::ast {

enum class MatteType { Luma, Alpha };
enum class MagnifyShape { Circle, Square };

template <>
struct EnumNames<MatteType> {
    static constexpr std::array<std::string_view, 2> json{"Luma", "Alpha"};
    static constexpr std::array<std::string_view, 2> text{"luma", "alpha"};
};
template <>
struct EnumNames<MagnifyShape> {
    static constexpr std::array<std::string_view, 2> json{"Circle", "Square"};
    static constexpr std::array<std::string_view, 2> text{"circle", "square"};
};

struct LumaKeyOps {
    std::optional<double> threshold;
    std::optional<double> tolerance;
    std::optional<double> softness;
    friend bool operator==(const LumaKeyOps&, const LumaKeyOps&) = default;
};

struct ColorKeyOps {
    std::optional<std::string> key_color;
    std::optional<double> tolerance;
    std::optional<double> edge_thin;
    std::optional<double> edge_feather;
    friend bool operator==(const ColorKeyOps&, const ColorKeyOps&) = default;
};

struct TrackMatteKeyOps {
    std::optional<std::uint32_t> matte_track;
    std::optional<MatteType> composite_mode;
    std::optional<bool> reverse;
    friend bool operator==(const TrackMatteKeyOps&, const TrackMatteKeyOps&) = default;
};

struct DropShadowOps {
    std::optional<double> direction;
    std::optional<double> distance;
    std::optional<double> softness;
    std::optional<double> opacity;
    std::optional<std::string> color;
    std::optional<bool> shadow_only;
    friend bool operator==(const DropShadowOps&, const DropShadowOps&) = default;
};

struct CornerPinOps {
    std::optional<double> upper_left_x;
    std::optional<double> upper_left_y;
    std::optional<double> upper_right_x;
    std::optional<double> upper_right_y;
    std::optional<double> lower_left_x;
    std::optional<double> lower_left_y;
    std::optional<double> lower_right_x;
    std::optional<double> lower_right_y;
    friend bool operator==(const CornerPinOps&, const CornerPinOps&) = default;
};

struct MagnifyOps {
    std::optional<MagnifyShape> shape;
    std::optional<double> center_x;
    std::optional<double> center_y;
    std::optional<double> magnification;
    std::optional<double> size;
    std::optional<double> feather;
    friend bool operator==(const MagnifyOps&, const MagnifyOps&) = default;
};

}  // namespace taviklang::ast

TAVIKLANG_AST_RECORD(LumaKeyOps, field<"threshold">(&T::threshold),
                     field<"tolerance">(&T::tolerance), field<"softness">(&T::softness));
TAVIKLANG_AST_RECORD(ColorKeyOps, field<"key_color">(&T::key_color),
                     field<"tolerance">(&T::tolerance), field<"edge_thin">(&T::edge_thin),
                     field<"edge_feather">(&T::edge_feather));
TAVIKLANG_AST_RECORD(TrackMatteKeyOps, field<"matte_track">(&T::matte_track),
                     field<"composite_mode">(&T::composite_mode), field<"reverse">(&T::reverse));
TAVIKLANG_AST_RECORD(DropShadowOps, field<"direction">(&T::direction),
                     field<"distance">(&T::distance), field<"softness">(&T::softness),
                     field<"opacity">(&T::opacity), field<"color">(&T::color),
                     field<"shadow_only">(&T::shadow_only));
TAVIKLANG_AST_RECORD(CornerPinOps, field<"upper_left_x">(&T::upper_left_x),
                     field<"upper_left_y">(&T::upper_left_y),
                     field<"upper_right_x">(&T::upper_right_x),
                     field<"upper_right_y">(&T::upper_right_y),
                     field<"lower_left_x">(&T::lower_left_x),
                     field<"lower_left_y">(&T::lower_left_y),
                     field<"lower_right_x">(&T::lower_right_x),
                     field<"lower_right_y">(&T::lower_right_y));
TAVIKLANG_AST_RECORD(MagnifyOps, field<"shape">(&T::shape), field<"center_x">(&T::center_x),
                     field<"center_y">(&T::center_y), field<"magnification">(&T::magnification),
                     field<"size">(&T::size), field<"feather">(&T::feather));
