// The codecs of "types/export/scaling.hpp", compiled once for the whole program.

#include "types/export/scaling.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportScalingConfig);
