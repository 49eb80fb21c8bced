#include "previz_scene/edit_on_floor.hpp"

#include <string>

#include "utils/json/json.hpp"

namespace tavik::previz_scene::edit {

namespace {

bool stands_on_floor(PieceKind kind) {
    switch (kind) {
        case PieceKind::Table:
        case PieceKind::Chair:
        case PieceKind::Sofa:
        case PieceKind::Counter:
        case PieceKind::Door:
        case PieceKind::Stall:
        case PieceKind::Crowd: return true;
        default: return false;
    }
}

std::string spelling(PieceKind kind) {
    for (const auto& v : json::Codec<PieceKind>::variants) {
        if (v.value == kind) return std::string(v.name);
    }
    return {};
}

}  // namespace

Result<void> check_on_floor(const SetPiece& piece) {
    if (!stands_on_floor(piece.kind) || piece.physics || piece.position[1] == 0.0) return {};
    return std::unexpected(TavikError::edit_rejected(
        piece.id + ": a " + spelling(piece.kind) +
        " stands on the floor, so position y is 0 (y is the bottom of a piece; a cup on a table has y = the "
        "table's height)"));
}

}  // namespace tavik::previz_scene::edit
