#include "types/proxy_job_state.hpp"
#include "utils/json/value.hpp"

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::proxy::ProxyGenerationStatus);
