#include "tavik-production-contract/models/vocabulary.hpp"

#include "utils/json/value.hpp"

namespace tavik::production_contract {

validation::Checked ProductionVocabulary::validate() const {
    if (auto ok = validation::validate_vocabulary_list(statuses, "status", 64); !ok) return ok;
    if (auto ok = validation::validate_vocabulary_list(priorities, "priority", 64); !ok) return ok;
    return validation::validate_vocabulary_list(milestones, "milestone", 512);
}

}  // namespace tavik::production_contract

TAVIK_JSON_INSTANTIATE(tavik::production_contract::VocabularyOption);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionVocabulary);
