// The codecs of "bridge/sidecar/server_link.hpp", compiled once for the whole program.

#include "bridge/sidecar/server_link.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::bridge::sidecar::ServerLink);
