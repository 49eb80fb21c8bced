// The codecs of "caption/diagnostics.hpp", compiled once for the whole program.

#include "caption/diagnostics.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::caption::CaptionImportWarning);
