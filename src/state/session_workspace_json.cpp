// The codecs of "state/session_workspace_json.hpp", compiled once for the whole program.

#include "state/session_workspace_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::state::session_workspace::json_detail::SessionWindowRead);
TAVIK_JSON_INSTANTIATE(tavik::state::session_workspace::SessionWindow);
TAVIK_JSON_INSTANTIATE(tavik::state::session_workspace::SessionWorkspace);
