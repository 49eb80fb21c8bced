// The codecs of "graphic_document_json.hpp", compiled once for the whole program.

#include "graphic_document_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::graphic_document::GraphicBeat);
TAVIK_JSON_INSTANTIATE(tavik::graphic_document::GraphicVariable);
TAVIK_JSON_INSTANTIATE(tavik::graphic_document::GraphicTrack);
TAVIK_JSON_INSTANTIATE(tavik::graphic_document::GraphicStructure);
