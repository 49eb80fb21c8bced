// The codecs of "persistence/hub/project_hub_json.hpp", compiled once for the whole program.

#include "persistence/hub/project_hub_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_hub::HubNode);
