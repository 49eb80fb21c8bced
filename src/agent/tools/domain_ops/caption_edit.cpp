#include "agent/tools/domain_ops/caption_edit.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption_edit::SetCaptionTimingArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption_edit::RemoveCaptionsArgs);
