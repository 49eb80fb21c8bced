// The codecs of "types/export/metadata.hpp", compiled once for the whole program.

#include "types/export/metadata.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportMetadata);
