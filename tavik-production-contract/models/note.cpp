#include "tavik-production-contract/models/note.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionNoteReaction);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionNote);
