#pragma once
// Props made of simple solids: a made piece on the scene's shelf ("made"),
// and the parts that also draw a set piece placed from it. The readers check
// JSON form only; the scene checks decide which values are legal.

#include <optional>
#include <string>
#include <vector>

#include "previz_scene/piece_keys.hpp"
#include "previz_scene/piece_kind.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

// The same spellings as previz_parts::Shape, but a part's own type.
enum class PartShape { Box, Cylinder, Cone, Sphere };

struct PiecePart {
    std::optional<PartShape> shape;  // absent: a box
    Vec3 position{};                 // centre, from the piece's bottom centre
    Vec3 size{};
    std::optional<Vec3> rotation;  // degrees about x, y, z (Rx·Ry·Rz)
    std::optional<std::string> color;
    std::optional<bool> glass;
    std::optional<double> shade;
    friend bool operator==(const PiecePart&, const PiecePart&) = default;
};

struct MadePiece {
    std::string id;
    std::string name;
    PieceKind kind = PieceKind::Box;
    Vec3 size{};
    std::vector<PiecePart> parts;
    std::optional<std::string> color;
    std::optional<double> shade;
    friend bool operator==(const MadePiece&, const MadePiece&) = default;
};

inline bool is_box_kind(const PieceKind& kind) { return kind == PieceKind::Box; }

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::PartShape>
    : tavik::json::Enum<tavik::previz_scene::PartShape, "PartShape"> {
    using S = tavik::previz_scene::PartShape;
    static constexpr auto variants =
        names<S>({{S::Box, "box"}, {S::Cylinder, "cylinder"}, {S::Cone, "cone"}, {S::Sphere, "sphere"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::PiecePart>
    : tavik::json::Record<tavik::previz_scene::PiecePart, "PiecePart", tavik::json::strict> {
    using M = tavik::previz_scene::PiecePart;
    static constexpr auto fields = std::tuple{
        field<"shape">(&M::shape).skip_if_absent(),
        field<"position">(&M::position),
        field<"size">(&M::size),
        field<"rotation">(&M::rotation).with_default().skip_if_absent(),
        field<"color">(&M::color).with_default().skip_if_absent(),
        field<"glass">(&M::glass).with_default().skip_if_absent(),
        field<"shade">(&M::shade).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::MadePiece>
    : tavik::json::Record<tavik::previz_scene::MadePiece, "MadePiece", tavik::json::strict> {
    using M = tavik::previz_scene::MadePiece;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"kind">(&M::kind).with_default().skip_if(&tavik::previz_scene::is_box_kind),
        field<"size">(&M::size),
        field<"parts">(&M::parts),
        field<"color">(&M::color).with_default().skip_if_absent(),
        field<"shade">(&M::shade).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::PiecePart);
TAVIK_JSON_EXTERN(tavik::previz_scene::MadePiece);
