// The codecs of "server/server_config_codec.hpp", compiled once for the whole program.

#include "server/server_config_codec.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::server::ServerConfig);
