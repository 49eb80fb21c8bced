#pragma once
// Props described as a few solids placed in the prop's own frame (y up, the
// prop's floor at y 0), as the agent's prop builder sends them: the checks
// they must pass, the set piece and the made piece they become, and plain
// notes on props that float or do not stand on their floor.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "previz_parts/shape.hpp"
#include "previz_scene/set_piece.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_parts {

using previz_scene::Vec3;

enum class Tone { Base, Dark, Light };
enum class Mirror { X };

inline constexpr std::size_t kMaxPropParts = 48;
inline constexpr std::size_t kLongestGroupName = 64;  // what the scene check allows

struct Part {
    std::optional<std::string> name;  // a label for the author only
    Shape shape = Shape::Box;
    Vec3 at{};    // the centre of the part's box
    Vec3 size{};  // the box's extents along the prop's x, y and z
    std::optional<Axis> axis;  // absent: y
    Tone tone = Tone::Base;
    std::optional<Mirror> mirror;  // "x": a second copy across x = 0
    friend bool operator==(const Part&, const Part&) = default;
};

struct Prop {
    std::string id;
    std::string name;
    Vec3 position{};  // where the prop frame's origin lands
    double rotation_y = 0;
    double shade = previz_scene::kDefaultShade;
    std::vector<Part> parts;
    friend bool operator==(const Prop&, const Prop&) = default;
};

// One entry of a prop's placement list: a mirrored part is placed twice.
struct Placement {
    std::size_t index = 0;
    bool mirrored = false;
    Part part;
};

// An axis-aligned box as its minimum and maximum corners.
struct Bounds {
    Vec3 min{};
    Vec3 max{};
};

std::vector<Placement> built(std::span<const Part> parts);

// 1 to 48 parts, each at a finite point within ±limit and sized above 0 and
// at most limit along every axis, an axis only on a cylinder or a cone;
// else AgentToolRejected "<id>: …".
Result<void> validate(const Prop& prop, double limit);

// The set piece that draws the prop: kind box, its base at the lowest part
// bottom, centred under the parts' footprint.
previz_scene::SetPiece piece(const Prop& prop);

// The prop as a made piece: id "made_<id>", sized and drawn as `piece`.
previz_scene::MadePiece made(const Prop& prop);

// Notes on a prop that does not stand on its floor or holds parts nothing
// holds up; empty when it stands well. Never a refusal.
std::vector<std::string> measure(const Prop& prop);

// The set piece that draws `parts` (positions in a frame whose origin is
// `position`, turned by `turn` degrees) with its base centre under them.
previz_scene::SetPiece assembled(std::string id, std::string name, const Vec3& position,
                                 std::vector<previz_scene::PiecePart> parts, const Bounds& bounds, double turn,
                                 double shade);

// A shape or axis only on a plain (box) piece, an axis only on a cylinder
// or cone, a group of 1 to `longest` ASCII letters, digits, "-" or "_";
// else AgentToolRejected "<id>: …".
Result<void> check_piece(const previz_scene::SetPiece& piece, std::size_t longest);

}  // namespace tavik::previz_parts

template <>
struct tavik::json::Codec<tavik::previz_parts::Tone> : tavik::json::Enum<tavik::previz_parts::Tone, "Tone"> {
    using T = tavik::previz_parts::Tone;
    static constexpr auto variants = names<T>({{T::Base, "base"}, {T::Dark, "dark"}, {T::Light, "light"}});
};

template <>
struct tavik::json::Codec<tavik::previz_parts::Mirror> : tavik::json::Enum<tavik::previz_parts::Mirror, "Mirror"> {
    using M = tavik::previz_parts::Mirror;
    static constexpr auto variants = names<M>({{M::X, "x"}});
};

template <>
struct tavik::json::Codec<tavik::previz_parts::Part>
    : tavik::json::Record<tavik::previz_parts::Part, "Part", tavik::json::strict> {
    using M = tavik::previz_parts::Part;
    static constexpr auto fields = std::tuple{
        field<"name">(&M::name).with_default().skip_if_absent(),
        field<"shape">(&M::shape),
        field<"at">(&M::at),
        field<"size">(&M::size),
        field<"axis">(&M::axis).with_default().skip_if_absent(),
        field<"tone">(&M::tone).with_default(),
        field<"mirror">(&M::mirror).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_parts::Prop>
    : tavik::json::Record<tavik::previz_parts::Prop, "Prop", tavik::json::strict> {
    using M = tavik::previz_parts::Prop;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"position">(&M::position),
        field<"rotationY">(&M::rotation_y).with_default(),
        field<"shade">(&M::shade).with_default(),
        field<"parts">(&M::parts),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_parts::Part);
TAVIK_JSON_EXTERN(tavik::previz_parts::Prop);
