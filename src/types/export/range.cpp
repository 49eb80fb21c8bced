// The codecs of "types/export/range.hpp", compiled once for the whole program.

#include "types/export/range.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::types::export_::range::FullSequence);
TAVIK_JSON_INSTANTIATE(tavik::types::export_::range::InOut);
TAVIK_JSON_INSTANTIATE(tavik::types::export_::range::Custom);
TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportRange);
