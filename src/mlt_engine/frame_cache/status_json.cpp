// The codecs of "mlt_engine/frame_cache/status_json.hpp", compiled once for the whole program.

#include "mlt_engine/frame_cache/status_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mlt_engine::MltFrameCacheStatus);
