// The codecs of "home_parked_project_json.hpp", compiled once for the whole program.

#include "persistence/hub/home_parked_project_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::home_parked_project::HomeParkedProject);
