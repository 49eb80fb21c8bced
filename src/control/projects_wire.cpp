// The codecs of "control/projects_wire.hpp", compiled once for the whole program.

#include "control/projects_wire.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::control::OpenBy);
TAVIK_JSON_INSTANTIATE(tavik::control::ProjectEntry);
