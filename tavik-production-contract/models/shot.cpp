#include "tavik-production-contract/models/shot.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ShotDueTarget);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ShotAssignee);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ShotAssignment);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionShot);
