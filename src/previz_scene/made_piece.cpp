// The made pieces' codecs, compiled once.

#include "previz_scene/made_piece.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::PiecePart);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::MadePiece);
