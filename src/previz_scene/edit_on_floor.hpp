#pragma once
// Furniture and crowds stand on the floor: their position's y, which is the
// bottom of a piece, is 0 unless physics moves them.

#include "base/error.hpp"
#include "previz_scene/set_piece.hpp"

namespace tavik::previz_scene::edit {

// For a table, chair, sofa, counter, door, stall or crowd without physics
// whose position y is not 0: EditRejected "<id>: a <kind> stands on the
// floor, so position y is 0 (…)". Check a key by passing the piece placed
// at the key's position.
Result<void> check_on_floor(const SetPiece& piece);

}  // namespace tavik::previz_scene::edit
