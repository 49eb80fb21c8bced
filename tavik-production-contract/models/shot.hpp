#pragma once
// A shot: one card of the production board, with its due target, its
// assignment and the revisions its fields are edited against. Tasks,
// versions and notes hang off shots by `shot_id`; a trashed shot stays in
// the board until it is purged. The reader takes any value of the right
// JSON type; what a board may hold is decided by the document check.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::production_contract {

enum class ShotAssignmentMode { direct, open_pool };
enum class ShotAssigneeRole { primary, helper };

struct ShotDueTarget {
    std::optional<std::string> due_date;
    std::optional<std::string> milestone_id;
    std::optional<std::string> milestone_name;
    bool operator==(const ShotDueTarget&) const = default;
};

struct ShotAssignee {
    std::string user_id;
    ShotAssigneeRole role = ShotAssigneeRole::primary;
    bool operator==(const ShotAssignee&) const = default;
};

struct ShotAssignment {
    ShotAssignmentMode mode = ShotAssignmentMode::direct;
    std::vector<ShotAssignee> assignees;
    bool operator==(const ShotAssignment&) const = default;
};

struct ProductionShot {
    std::string shot_id;
    std::string code;
    std::optional<std::string> sequence;
    std::string description;
    std::string status;
    ShotDueTarget due_target;
    std::string priority;
    std::optional<std::string> priority_reason;
    std::optional<std::string> trashed_at;
    std::vector<std::string> linked_workspace_ids;
    std::vector<std::string> linked_asset_ids;
    // Kept as the values they came as, in order; the contract never looks inside.
    std::vector<nlohmann::json> creative_asset_links;
    std::string sort_key;
    std::optional<std::string> thumbnail_asset_id;
    std::optional<std::string> representative_version_id;
    std::optional<std::string> start_date;
    ShotAssignment assignment;
    std::uint64_t entity_revision = 0;
    std::map<std::string, std::uint64_t> field_revisions;
    std::vector<nlohmann::json> import_provenance;
    std::string created_by_user_id;
    std::string created_at;
    std::string updated_at;
    bool operator==(const ProductionShot&) const = default;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::ShotAssignmentMode>
    : tavik::json::Enum<tavik::production_contract::ShotAssignmentMode, "ShotAssignmentMode",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::ShotAssignmentMode;
    static constexpr auto variants = names<E>({{E::direct, "direct"}, {E::open_pool, "open_pool"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ShotAssigneeRole>
    : tavik::json::Enum<tavik::production_contract::ShotAssigneeRole, "ShotAssigneeRole",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::ShotAssigneeRole;
    static constexpr auto variants = names<E>({{E::primary, "primary"}, {E::helper, "helper"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ShotDueTarget>
    : tavik::json::Record<tavik::production_contract::ShotDueTarget, "ShotDueTarget", tavik::json::strict> {
    using R = tavik::production_contract::ShotDueTarget;
    static constexpr auto fields = std::tuple{field<"due_date">(&R::due_date), field<"milestone_id">(&R::milestone_id),
                                              field<"milestone_name">(&R::milestone_name)};
};

template <>
struct tavik::json::Codec<tavik::production_contract::ShotAssignee>
    : tavik::json::Record<tavik::production_contract::ShotAssignee, "ShotAssignee", tavik::json::strict> {
    using R = tavik::production_contract::ShotAssignee;
    static constexpr auto fields = std::tuple{field<"user_id">(&R::user_id), field<"role">(&R::role)};
};

template <>
struct tavik::json::Codec<tavik::production_contract::ShotAssignment>
    : tavik::json::Record<tavik::production_contract::ShotAssignment, "ShotAssignment", tavik::json::strict> {
    using R = tavik::production_contract::ShotAssignment;
    static constexpr auto fields =
        std::tuple{field<"mode">(&R::mode), field<"assignees">(&R::assignees).with_default()};
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionShot>
    : tavik::json::Record<tavik::production_contract::ProductionShot, "ProductionShot", tavik::json::strict> {
    using R = tavik::production_contract::ProductionShot;
    static constexpr auto fields = std::tuple{
        field<"shot_id">(&R::shot_id),
        field<"code">(&R::code),
        field<"sequence">(&R::sequence),
        field<"description">(&R::description),
        field<"status">(&R::status),
        field<"due_target">(&R::due_target),
        field<"priority">(&R::priority),
        field<"priority_reason">(&R::priority_reason),
        field<"trashed_at">(&R::trashed_at),
        field<"linked_workspace_ids">(&R::linked_workspace_ids),
        field<"linked_asset_ids">(&R::linked_asset_ids).with_default(),
        field<"creative_asset_links">(&R::creative_asset_links).with_default(),
        field<"sort_key">(&R::sort_key).with_default(),
        field<"thumbnail_asset_id">(&R::thumbnail_asset_id),
        field<"representative_version_id">(&R::representative_version_id),
        field<"start_date">(&R::start_date),
        field<"assignment">(&R::assignment).with_default(),
        field<"entity_revision">(&R::entity_revision),
        field<"field_revisions">(&R::field_revisions),
        field<"import_provenance">(&R::import_provenance).with_default(),
        field<"created_by_user_id">(&R::created_by_user_id),
        field<"created_at">(&R::created_at),
        field<"updated_at">(&R::updated_at),
    };
};

// Compiled once, in shot.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ShotDueTarget);
TAVIK_JSON_EXTERN(tavik::production_contract::ShotAssignee);
TAVIK_JSON_EXTERN(tavik::production_contract::ShotAssignment);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionShot);
