#include "previz_scene/edit_on_floor.hpp"

#include <string>

namespace tavik::previz_scene::edit {

Result<void> check_on_floor(const SetPiece& piece) {
    // A NaN y is not 0, so it fails as it must; -0 compares equal to 0.
    if (!is_floor_kind(piece.kind) || piece.physics || piece.position[1] == 0.0) return {};
    return std::unexpected(TavikError::edit_rejected(
        piece.id + ": a " + std::string(kind_name(piece.kind)) +
        " stands on the floor, so position y is 0 (y is the bottom of a piece; a cup on a table has y = the "
        "table's height)"));
}

}  // namespace tavik::previz_scene::edit
