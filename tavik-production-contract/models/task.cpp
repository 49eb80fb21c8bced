#include "tavik-production-contract/models/task.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionTask);
