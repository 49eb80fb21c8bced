// The codecs of "local_agent/runtime_tool.hpp", compiled once for the whole program.

#include "local_agent/runtime_tool.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::local_agent::LocalRuntimeTool);
