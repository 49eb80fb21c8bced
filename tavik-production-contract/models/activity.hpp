#pragma once
// The board's activity log as the server pages it: one record per applied
// operation, newest first, and the cursor from which the next, older page
// continues. A log position is (`revision`, `operation_index`), revision
// first. A fetched page is used only after `validate` passed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/validation.hpp"
#include "utils/json/json.hpp"

namespace tavik::production_contract {

enum class ProductionActivityEntityKind { shot, task, version, note, playlist, delivery_package, import, vocabulary };

struct ProductionActivityRecord {
    std::string activity_id;
    std::string document_id;
    std::string project_id;
    std::string commit_id;
    std::string operation_id;
    std::uint64_t operation_index = 0;
    std::uint64_t revision = 0;
    std::string kind;
    std::string actor_user_id;
    ProductionActivityEntityKind entity_kind = ProductionActivityEntityKind::shot;
    std::string entity_id;
    std::optional<std::string> entity_code;
    std::string summary;
    // The server's changed values, passed through untouched. Held as an
    // optional so that a missing key reads as null in the object form while
    // the positional form still needs all fifteen elements; absent and null
    // are both written as null.
    std::optional<nlohmann::json> changes;
    std::string occurred_at;
    bool operator==(const ProductionActivityRecord&) const = default;
};

struct ProductionActivityPage {
    std::vector<ProductionActivityRecord> items;
    std::optional<std::string> next_cursor;
    bool has_more = false;
    bool operator==(const ProductionActivityPage&) const = default;

    // Pagination state, then every record (ids, project, revision, kind,
    // texts, unique ids, strictly newest first), then the cursor against
    // the last record; the first failure decides.
    validation::Checked validate(std::string_view expected_project_id) const;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionActivityEntityKind>
    : tavik::json::Enum<tavik::production_contract::ProductionActivityEntityKind, "ProductionActivityEntityKind",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::ProductionActivityEntityKind;
    static constexpr auto variants = names<E>({{E::shot, "shot"},
                                               {E::task, "task"},
                                               {E::version, "version"},
                                               {E::note, "note"},
                                               {E::playlist, "playlist"},
                                               {E::delivery_package, "delivery_package"},
                                               {E::import, "import"},
                                               {E::vocabulary, "vocabulary"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionActivityRecord>
    : tavik::json::Record<tavik::production_contract::ProductionActivityRecord, "ProductionActivityRecord",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionActivityRecord;
    static constexpr auto fields = std::tuple{
        field<"activity_id">(&R::activity_id),
        field<"document_id">(&R::document_id),
        field<"project_id">(&R::project_id),
        field<"commit_id">(&R::commit_id),
        field<"operation_id">(&R::operation_id),
        field<"operation_index">(&R::operation_index),
        field<"revision">(&R::revision),
        field<"kind">(&R::kind),
        field<"actor_user_id">(&R::actor_user_id),
        field<"entity_kind">(&R::entity_kind),
        field<"entity_id">(&R::entity_id),
        field<"entity_code">(&R::entity_code),
        field<"summary">(&R::summary),
        field<"changes">(&R::changes),
        field<"occurred_at">(&R::occurred_at),
    };
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionActivityPage>
    : tavik::json::Record<tavik::production_contract::ProductionActivityPage, "ProductionActivityPage",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionActivityPage;
    static constexpr auto fields = std::tuple{field<"items">(&R::items), field<"next_cursor">(&R::next_cursor),
                                              field<"has_more">(&R::has_more)};
};

// Compiled once, in activity.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionActivityRecord);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionActivityPage);
