// The codec of "media/import/outcome.hpp", compiled once for the whole program.

#include "media/import/outcome.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::media::import::ImportOutcome);
