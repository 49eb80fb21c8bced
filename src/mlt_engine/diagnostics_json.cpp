// The codecs of "mlt_engine/diagnostics_json.hpp", compiled once for the whole program.

#include "mlt_engine/diagnostics_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mlt_engine::MltTimingSummary);
TAVIK_JSON_INSTANTIATE(tavik::mlt_engine::MltStructuredError);
