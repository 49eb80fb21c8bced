// The extraction request's codecs, compiled once.

#include "commands/previz_extract/extraction_request.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::previz_extract::selection::Frame);
TAVIK_JSON_INSTANTIATE(tavik::commands::previz_extract::selection::Range);
TAVIK_JSON_INSTANTIATE(tavik::commands::previz_extract::selection::Sequence);
TAVIK_JSON_INSTANTIATE(tavik::commands::previz_extract::ExtractionSelection);
TAVIK_JSON_INSTANTIATE(tavik::commands::previz_extract::ExtractionRequest);
