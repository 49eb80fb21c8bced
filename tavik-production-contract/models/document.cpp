#include "tavik-production-contract/models/document.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionState);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionDocumentSnapshot);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionCommitResult);
