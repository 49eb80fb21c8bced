// The codecs of "runtime_cache/codecs.hpp", compiled once for the whole program.

#include "runtime_cache/codecs.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::runtime_cache::CachePreferences);
TAVIK_JSON_INSTANTIATE(tavik::runtime_cache::CacheSnapshot);
