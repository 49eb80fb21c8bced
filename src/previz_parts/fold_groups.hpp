#pragma once
// Set pieces written as plain solids ("shape", "axis") or as members of a
// "group" become pieces drawn from parts, so the rest of the system only
// ever sees pieces with "parts". Folding is idempotent: its result holds no
// "group", "shape" or "axis".

#include <string_view>
#include <vector>

#include "previz_scene/set_piece.hpp"

namespace tavik::previz_parts {

// The list unchanged when no piece has "group", "shape" or "axis"; else a
// solid without a group becomes a one-part piece in its place, and each
// group one piece where its first member stood (id the group, name the
// first member's up to " · ", that member's position, turn and shade).
std::vector<previz_scene::SetPiece> fold_groups(std::vector<previz_scene::SetPiece> pieces);

// The made piece of a prop of the agent's prop builder, from the set piece
// built for the same prop: id "made_<prop id>", the prop's name, kind box,
// that piece's size and parts, no colour, the prop's shade.
previz_scene::MadePiece made(std::string_view prop_id, std::string_view prop_name, double prop_shade,
                             const previz_scene::SetPiece& built);

}  // namespace tavik::previz_parts
