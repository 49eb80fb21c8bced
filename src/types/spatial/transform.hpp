#pragma once
// The transform of a visual clip: where its picture sits, how large it is,
// how far it is turned, the point it turns about, and the part that stays
// visible. Each part is absent, fixed or keyframed; an absent part is not
// the same value as a present neutral one (it compares unequal), although
// both render alike.

#include <iosfwd>
#include <optional>
#include <string>

#include "types/animation.hpp"
#include "types/spatial/dimension.hpp"

namespace tavik::types {

struct Position {
    DimensionValue x;
    DimensionValue y;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Scale {
    DimensionValue width;
    DimensionValue height;
    friend bool operator==(const Scale&, const Scale&) = default;
};

// The visible window in source-frame coordinates: top-left corner and size.
struct CropRect {
    DimensionValue x;
    DimensionValue y;
    DimensionValue width;
    DimensionValue height;
    friend bool operator==(const CropRect&, const CropRect&) = default;
};

struct SpatialOps {
    std::optional<AnimatableValue<Position>> position;
    std::optional<AnimatableValue<Scale>> scale;
    std::optional<AnimatableValue<double>> rotation;  // degrees
    std::optional<AnimatableValue<Position>> anchor;
    std::optional<AnimatableValue<CropRect>> crop;
    friend bool operator==(const SpatialOps&, const SpatialOps&) = default;
};

std::string to_debug_string(const Position& p);
std::string to_debug_string(const Scale& s);
std::string to_debug_string(const CropRect& c);
std::string to_debug_string(const SpatialOps& s);
std::ostream& operator<<(std::ostream& os, const Position& p);
std::ostream& operator<<(std::ostream& os, const Scale& s);
std::ostream& operator<<(std::ostream& os, const CropRect& c);
std::ostream& operator<<(std::ostream& os, const SpatialOps& s);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::Position> : Record<types::Position, "Position"> {
    static constexpr auto fields =
        std::tuple{field<"x">(&types::Position::x), field<"y">(&types::Position::y)};
};

template <>
struct Codec<types::Scale> : Record<types::Scale, "Scale"> {
    static constexpr auto fields =
        std::tuple{field<"width">(&types::Scale::width), field<"height">(&types::Scale::height)};
};

template <>
struct Codec<types::CropRect> : Record<types::CropRect, "CropRect"> {
    using C = types::CropRect;
    static constexpr auto fields = std::tuple{field<"x">(&C::x), field<"y">(&C::y),
                                              field<"width">(&C::width), field<"height">(&C::height)};
};

// Every part always written, null when absent. The array form carries four
// or five parts: a missing crop is absent.
template <>
struct Codec<types::SpatialOps> : Record<types::SpatialOps, "SpatialOps"> {
    using S = types::SpatialOps;
    static constexpr auto fields = std::tuple{
        field<"position">(&S::position), field<"scale">(&S::scale), field<"rotation">(&S::rotation),
        field<"anchor">(&S::anchor),     field<"crop">(&S::crop).with_default(),
    };
};

}  // namespace tavik::json

// Compiled once, in transform.cpp.
TAVIK_JSON_EXTERN(tavik::types::Position);
TAVIK_JSON_EXTERN(tavik::types::Scale);
TAVIK_JSON_EXTERN(tavik::types::CropRect);
TAVIK_JSON_EXTERN(tavik::types::SpatialOps);
