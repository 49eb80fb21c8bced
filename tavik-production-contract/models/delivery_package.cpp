#include "tavik-production-contract/models/delivery_package.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionDeliveryPackage);
