#include "production_tracking/project_production_entity_validation.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::TaskInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateTaskRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdateTaskRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::VersionInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateVersionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ChangeVersionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ReviewVersionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::NoteInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdateNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::ResolveNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::DeleteNoteRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::SetNoteReactionRequest);
