#include "local_agent/provider_status.hpp"

TAVIK_JSON_INSTANTIATE(tavik::local_agent::ProviderStatus);
TAVIK_JSON_INSTANTIATE(tavik::local_agent::LocalAgentStatus);
