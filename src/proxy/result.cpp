// The codecs of "proxy/result.hpp", compiled once for the whole program.

#include "proxy/result.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::proxy::ProxyResult);
