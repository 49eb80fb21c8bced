#pragma once
// Set pieces written as plain solids ("shape", "axis") or as members of a
// "group" become pieces drawn from parts, so the rest of the system only
// ever sees pieces with "parts". Folding is idempotent: its result holds no
// "group", "shape" or "axis".

#include <span>
#include <string>
#include <vector>

#include "previz_parts/props.hpp"
#include "previz_scene/set_piece.hpp"

namespace tavik::previz_parts {

// One piece that draws `pieces` (at least one) as parts, in the frame of the
// first: its position, turn and shade; each piece's kind, parts and marks
// are not carried.
previz_scene::SetPiece folded(std::string id, std::string name, std::span<const previz_scene::SetPiece> pieces);

// The list unchanged when no piece has "group", "shape" or "axis"; else a
// solid without a group becomes a one-part piece in its place, and each
// group one piece where its first member stood (id the group, name the
// first member's up to " · ", that member's position, turn and shade).
std::vector<previz_scene::SetPiece> fold_groups(std::vector<previz_scene::SetPiece> pieces);

}  // namespace tavik::previz_parts
