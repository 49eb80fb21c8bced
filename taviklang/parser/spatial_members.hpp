#pragma once
// The named members of the spatial records, in the order the text writes
// them; the readers and the printer walk the same tables.

#include <array>
#include <string_view>

#include "taviklang/ast/spatial.hpp"

namespace taviklang::parser {

template <class T>
struct Member {
    std::string_view key;
    ast::DimensionValue T::*field;
};

template <class T>
struct SpatialMembers;

template <>
struct SpatialMembers<ast::CropRect> {
    static constexpr std::string_view word = "crop";
    static constexpr std::array<Member<ast::CropRect>, 4> members{{{"x", &ast::CropRect::x},
                                                                   {"y", &ast::CropRect::y},
                                                                   {"width", &ast::CropRect::width},
                                                                   {"height", &ast::CropRect::height}}};
};
template <>
struct SpatialMembers<ast::Scale> {
    static constexpr std::string_view word = "scale";
    static constexpr std::array<Member<ast::Scale>, 2> members{
        {{"width", &ast::Scale::width}, {"height", &ast::Scale::height}}};
};
template <>
struct SpatialMembers<ast::Position> {
    static constexpr std::string_view word = "position";
    static constexpr std::array<Member<ast::Position>, 2> members{
        {{"x", &ast::Position::x}, {"y", &ast::Position::y}}};
};

}  // namespace taviklang::parser
