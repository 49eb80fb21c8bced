#pragma once
// The board's own vocabulary: the option lists its shots' statuses and
// priorities and their due targets' milestones are chosen from. A present
// vocabulary always has all three lists; a board without one says so by
// leaving out its `vocabulary` key. Which lists a board may hold is decided
// by ProductionVocabulary::validate, not by the reader.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tavik-production-contract/validation.hpp"
#include "utils/json/json.hpp"

namespace tavik::production_contract {

struct VocabularyOption {
    std::string id;
    // Absent is not empty: absent is written as null, empty as "".
    std::optional<std::string> name;
    std::string color;
    bool operator==(const VocabularyOption&) const = default;
};

struct ProductionVocabulary {
    std::vector<VocabularyOption> statuses;
    std::vector<VocabularyOption> priorities;
    std::vector<VocabularyOption> milestones;
    bool operator==(const ProductionVocabulary&) const = default;

    // Each list in turn: "status" and "priority" at most 64 options,
    // "milestone" at most 512; the first failing list decides.
    validation::Checked validate() const;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::VocabularyOption>
    : tavik::json::Record<tavik::production_contract::VocabularyOption, "VocabularyOption", tavik::json::strict> {
    using R = tavik::production_contract::VocabularyOption;
    static constexpr auto fields =
        std::tuple{field<"id">(&R::id), field<"name">(&R::name), field<"color">(&R::color)};
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionVocabulary>
    : tavik::json::Record<tavik::production_contract::ProductionVocabulary, "ProductionVocabulary",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionVocabulary;
    static constexpr auto fields = std::tuple{field<"statuses">(&R::statuses), field<"priorities">(&R::priorities),
                                              field<"milestones">(&R::milestones)};
};

// Compiled once, in vocabulary.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::VocabularyOption);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionVocabulary);
