// The piece keys' codecs, compiled once.

#include "previz_scene/piece_keys.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::PieceMark);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::PieceHold);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Wheelie);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::PieceVisibility);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::PiecePhysics);
