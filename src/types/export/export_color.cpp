// The codecs of "types/export/export_color.hpp", compiled once for the whole program.

#include "types/export/export_color.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportColorConfig);
