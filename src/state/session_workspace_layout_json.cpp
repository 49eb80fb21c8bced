// The codecs of "state/session_workspace_layout_json.hpp", compiled once for the whole program.

#include "state/session_workspace_layout_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::state::session_workspace::WindowLayout);
