#include "tavik-production-contract/models/vocabulary.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::production_contract::VocabularyOption);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionVocabulary);
