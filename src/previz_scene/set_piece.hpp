#pragma once
// One thing standing in a previz scene: a table, a door, a car, a hill, a
// crowd, or a prop placed from the scene's made pieces. "position" is the
// bottom centre ([x, y, z], y the height of the underside), "size" the full
// extent along the piece's own axes before it is turned by "rotationY".
//
// "kind", "rotationY" and "shade" always hold a value and refuse null;
// "kind" is written only when it is not "box", the other two always. Every
// other optional member keeps absent apart from every value (absent
// "record" is not false, absent "parts" is not []) and is written only when
// present. The readers check form and types; the scene checks the rest.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "previz_parts/shape.hpp"
#include "previz_scene/made_piece.hpp"
#include "previz_scene/piece_keys.hpp"
#include "previz_scene/piece_kind.hpp"
#include "previz_scene/vehicle.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

inline constexpr double kDefaultShade = 0.7;

struct SetPiece {
    std::string id;
    std::string name;
    PieceKind kind = PieceKind::Box;
    Vec3 position{};
    Vec3 size{};
    double rotation_y = 0.0;
    std::optional<double> pitch;
    std::optional<double> roll;
    std::optional<std::vector<PiecePart>> parts;
    double shade = kDefaultShade;
    std::optional<std::string> color;
    std::optional<bool> record;
    std::optional<std::vector<PieceMark>> marks;
    std::optional<UnderWay> under_way;
    std::optional<Wheelie> wheelie;
    std::optional<PiecePhysics> physics;
    std::optional<double> glass_opacity;
    std::optional<PieceVisibility> visible;
    std::optional<std::vector<PieceHold>> held;
    std::optional<previz_parts::Shape> shape;
    std::optional<previz_parts::Axis> axis;
    std::optional<std::string> group;

    // The distance along the floor from (x, z) to the piece's footprint: the
    // size x by size z rectangle centred on the position and turned by
    // rotationY; 0 on or inside it.
    double footprint_distance(double x, double z) const;
    // A deep copy (the record owns all it holds, so a copy shares nothing).
    SetPiece clone() const { return *this; }

    friend bool operator==(const SetPiece&, const SetPiece&) = default;
};

namespace compat {
// Older documents may leave "size" out of a set piece and of its marks:
// gives such a piece [1.0, 1.0, 1.0] and each of its object marks without
// "size" a copy of the piece's "size". Works on the document value before
// any record reader; changes nothing else and cannot fail.
void fill_piece_sizes(nlohmann::json& document);
}  // namespace compat

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::SetPiece>
    : tavik::json::Record<tavik::previz_scene::SetPiece, "SetPiece", tavik::json::strict> {
    using M = tavik::previz_scene::SetPiece;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"kind">(&M::kind).with_default().skip_if(&tavik::previz_scene::is_box_kind),
        field<"position">(&M::position),
        field<"size">(&M::size),
        field<"rotationY">(&M::rotation_y).with_default(),
        field<"pitch">(&M::pitch).with_default().skip_if_absent(),
        field<"roll">(&M::roll).with_default().skip_if_absent(),
        field<"parts">(&M::parts).with_default().skip_if_absent(),
        field<"shade">(&M::shade).with_default(),
        field<"color">(&M::color).with_default().skip_if_absent(),
        field<"record">(&M::record).with_default().skip_if_absent(),
        field<"marks">(&M::marks).with_default().skip_if_absent(),
        field<"underWay">(&M::under_way).with_default().skip_if_absent(),
        field<"wheelie">(&M::wheelie).with_default().skip_if_absent(),
        field<"physics">(&M::physics).with_default().skip_if_absent(),
        field<"glassOpacity">(&M::glass_opacity).with_default().skip_if_absent(),
        field<"visible">(&M::visible).with_default().skip_if_absent(),
        field<"held">(&M::held).with_default().skip_if_absent(),
        field<"shape">(&M::shape).with_default().skip_if_absent(),
        field<"axis">(&M::axis).with_default().skip_if_absent(),
        field<"group">(&M::group).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::SetPiece);
