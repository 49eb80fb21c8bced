// The codecs of "bridge/sidecar/app_meta.hpp", compiled once for the whole program.

#include "bridge/sidecar/app_meta.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::bridge::sidecar::AppMeta);
