// The codecs of "types/export/export_types.hpp", compiled once for the whole program.

#include "types/export/export_types.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::render_status::Pending);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::render_status::Rendering);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::render_status::Completed);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::render_status::Failed);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::render_status::Cancelled);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::RenderStatus);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::RenderQueueItem);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::RenderQueueStatus);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::GraphicsPrepProgress);
TAVIK_JSON_INSTANTIATE(tavik::commands::export_types::RenderProgressEvent);
