#pragma once
// The page's change requests for shots and the board vocabulary, as the
// tracker's commands read them from their "request" argument: camelCase
// records that refuse any key outside their tables, read from objects or
// from arrays in table order. Reading checks form only; what the values may
// be is decided when a request becomes an operation. The assignment records
// are also written, by the agent's board tools, so that the agent's change
// passes through the same patch checks as the page's.
//
// Also here: the step that turns one update of a bulk shot update into its
// "shot.update" operation, and the checks of two shot patch values.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/models/document.hpp"
#include "tavik-production-contract/models/vocabulary.hpp"
#include "production_tracking/production_commit_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::production_tracking {

enum class ShotAssignmentModeRequest { direct, open_pool };
enum class ShotAssigneeRoleRequest { primary, helper };
enum class VocabularyList { statuses, priorities, milestones };

struct ShotDueTargetRequest {
    std::optional<std::string> due_date;
    std::optional<std::string> milestone_id;
    std::optional<std::string> milestone_name;
    bool operator==(const ShotDueTargetRequest&) const = default;
};

struct ShotAssigneeRequest {
    std::string user_id;
    ShotAssigneeRoleRequest role = ShotAssigneeRoleRequest::primary;
    bool operator==(const ShotAssigneeRequest&) const = default;
};

struct ShotAssignmentRequest {
    ShotAssignmentModeRequest mode = ShotAssignmentModeRequest::direct;
    std::vector<ShotAssigneeRequest> assignees;
    bool operator==(const ShotAssignmentRequest&) const = default;
};

struct ShotCreateInput {
    std::string shot_id;
    std::string code;
    std::optional<std::string> sequence;
    std::string description;
    std::string status;
    ShotDueTargetRequest due_target;
    std::string priority;
    std::optional<std::string> priority_reason;
    std::vector<std::string> linked_workspace_ids;
    // Any JSON values; their form is judged when the shot is built.
    std::optional<std::vector<nlohmann::json>> creative_asset_links;
    std::optional<std::string> start_date;
    ShotAssignmentRequest assignment;
    bool operator==(const ShotCreateInput&) const = default;
};

struct CreateProductionShotRequest : ProductionCommitKeys {
    ShotCreateInput shot;
};

struct UpdateProductionShotRequest : ProductionCommitKeys {
    std::string shot_id;
    // Any JSON value, null included; only an object can become a change.
    nlohmann::json patch;
    std::map<std::string, std::uint64_t> expected_field_revisions;
};

struct PurgeProductionShotRequest : ProductionCommitKeys {
    std::string shot_id;
    std::uint64_t expected_trashed_at_revision = 0;
};

struct BulkProductionShotUpdateRequest {
    std::string operation_id;
    std::string shot_id;
    nlohmann::json patch;
    std::map<std::string, std::uint64_t> expected_field_revisions;
};

// One commit for all its updates; each update names its own operation.
struct BulkUpdateProductionShotsRequest {
    std::string expected_project_id;
    std::string commit_id;
    std::uint64_t expected_revision = 0;
    std::vector<BulkProductionShotUpdateRequest> updates;
};

struct UpdateProductionVocabularyRequest : ProductionCommitKeys {
    VocabularyList list = VocabularyList::statuses;
    std::vector<production_contract::VocabularyOption> options;
    std::uint64_t expected_vocabulary_revision = 0;
};

// The commit ID, then the operation ID, as safe stable IDs ("commit ID" /
// "operation ID" + " must be a safe stable ID").
std::expected<void, std::string> validate_mutation_ids(std::string_view commit_id, std::string_view operation_id);

// A shot patch and its expected revisions made into contract values: the
// patch object and the revisions object, keyed by contract field names.
using NormalizedPatch = std::pair<nlohmann::json, nlohmann::json>;
using PatchNormalizer = std::function<std::expected<NormalizedPatch, std::string>(
    nlohmann::json patch, std::map<std::string, std::uint64_t> expected_field_revisions)>;

// One update of a bulk shot update made into its "shot.update" operation:
// its ids checked, its shot and operation not seen before in the same bulk
// request (the two sets live for one request), then its patch normalised.
// The first failure is the message; the sets keep what was added.
std::expected<nlohmann::json, std::string> bulk_update_operation(BulkProductionShotUpdateRequest update,
                                                                 std::unordered_set<std::string>& seen_shot_ids,
                                                                 std::unordered_set<std::string>& seen_operation_ids,
                                                                 const PatchNormalizer& normalize_patch);

// The value of a shot patch's "priority" entry: a text that is a vocabulary id.
std::expected<void, std::string> check_priority_patch_value(const nlohmann::json& value);
// The value of a shot patch's "trashedAt" entry, once null has been let
// through: an RFC 3339 date-time text.
std::expected<void, std::string> check_trashed_at_patch_value(const nlohmann::json& value);

// The shot patch: the page's camelCase fields checked one by one and made
// into the contract's patch and expected revisions. Every patched field
// needs exactly one positive revision; members are judged in name order.
std::expected<NormalizedPatch, std::string> normalize_patch(
    nlohmann::json patch, std::map<std::string, std::uint64_t> expected_field_revisions);
// The contract name of a page's shot field, or "unsupported Shot patch field: <name>".
std::expected<std::string_view, std::string> patch_field(std::string_view page_name);
// The checks of one shot patch member.
std::expected<void, std::string> validate_patch_value(std::string_view page_name, const nlohmann::json& value);
std::expected<void, std::string> validate_due(const ShotDueTargetRequest& due);
// {due_date, milestone_id, milestone_name}, null for what is not given.
nlohmann::json due_value(const ShotDueTargetRequest& due);
std::expected<void, std::string> validate_assignment(const std::vector<ShotAssigneeRequest>& assignees);
nlohmann::json assignment_value(const ShotAssignmentRequest& assignment);
// Every id safe (label + " must be a safe stable ID"), then none twice
// (label + " must be unique").
std::expected<void, std::string> validate_ids(const std::vector<std::string>& ids, std::string_view label);

// The `shot` of a "shot.create" operation.
std::expected<nlohmann::json, std::string> create_shot_value(ShotCreateInput shot);
// One "shot.update" operation per update, in order; 1 to 1,000 updates.
std::expected<std::vector<nlohmann::json>, std::string> normalize_bulk_updates(
    std::vector<BulkProductionShotUpdateRequest> updates);
inline constexpr std::size_t kMaxBulkShotUpdates = 1000;
// The "vocabulary.update" operation; the project and board revision are the caller's to check.
std::expected<nlohmann::json, std::string> vocabulary_update_operation(UpdateProductionVocabularyRequest request);
// The board the server answered, read with the contract's reader and
// checked against the project that was asked for.
std::expected<production_contract::ProductionDocumentSnapshot, std::string> parse_snapshot(
    nlohmann::json answer, std::string_view expected_project_id);

}  // namespace tavik::commands::production_tracking

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ShotAssignmentModeRequest>
    : tavik::json::Enum<tavik::commands::production_tracking::ShotAssignmentModeRequest,
                        "ShotAssignmentModeRequest", tavik::json::identifier_expected> {
    using E = tavik::commands::production_tracking::ShotAssignmentModeRequest;
    static constexpr auto variants = names<E>({{E::direct, "direct"}, {E::open_pool, "open_pool"}});
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ShotAssigneeRoleRequest>
    : tavik::json::Enum<tavik::commands::production_tracking::ShotAssigneeRoleRequest, "ShotAssigneeRoleRequest",
                        tavik::json::identifier_expected> {
    using E = tavik::commands::production_tracking::ShotAssigneeRoleRequest;
    static constexpr auto variants = names<E>({{E::primary, "primary"}, {E::helper, "helper"}});
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::VocabularyList>
    : tavik::json::Enum<tavik::commands::production_tracking::VocabularyList, "VocabularyList",
                        tavik::json::identifier_expected> {
    using E = tavik::commands::production_tracking::VocabularyList;
    static constexpr auto variants =
        names<E>({{E::statuses, "statuses"}, {E::priorities, "priorities"}, {E::milestones, "milestones"}});
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ShotDueTargetRequest>
    : tavik::json::Record<tavik::commands::production_tracking::ShotDueTargetRequest, "ShotDueTargetRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ShotDueTargetRequest;
    static constexpr auto fields = std::tuple{field<"dueDate">(&R::due_date), field<"milestoneId">(&R::milestone_id),
                                              field<"milestoneName">(&R::milestone_name)};
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ShotAssigneeRequest>
    : tavik::json::Record<tavik::commands::production_tracking::ShotAssigneeRequest, "ShotAssigneeRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ShotAssigneeRequest;
    static constexpr auto fields = std::tuple{field<"userId">(&R::user_id), field<"role">(&R::role)};
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ShotAssignmentRequest>
    : tavik::json::Record<tavik::commands::production_tracking::ShotAssignmentRequest, "ShotAssignmentRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ShotAssignmentRequest;
    static constexpr auto fields = std::tuple{field<"mode">(&R::mode), field<"assignees">(&R::assignees)};
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::ShotCreateInput>
    : tavik::json::Record<tavik::commands::production_tracking::ShotCreateInput, "ShotCreateInput",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::ShotCreateInput;
    static constexpr auto fields = std::tuple{
        field<"shotId">(&R::shot_id),
        field<"code">(&R::code),
        field<"sequence">(&R::sequence),
        field<"description">(&R::description),
        field<"status">(&R::status),
        field<"dueTarget">(&R::due_target),
        field<"priority">(&R::priority),
        field<"priorityReason">(&R::priority_reason),
        field<"linkedWorkspaceIds">(&R::linked_workspace_ids),
        field<"creativeAssetLinks">(&R::creative_asset_links),
        field<"startDate">(&R::start_date),
        field<"assignment">(&R::assignment),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::CreateProductionShotRequest>
    : tavik::json::Record<tavik::commands::production_tracking::CreateProductionShotRequest,
                          "CreateProductionShotRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::CreateProductionShotRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(field<"shot">(&R::shot));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::UpdateProductionShotRequest>
    : tavik::json::Record<tavik::commands::production_tracking::UpdateProductionShotRequest,
                          "UpdateProductionShotRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::UpdateProductionShotRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"shotId">(&R::shot_id),
        field<"patch">(&R::patch),
        field<"expectedFieldRevisions">(&R::expected_field_revisions));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::PurgeProductionShotRequest>
    : tavik::json::Record<tavik::commands::production_tracking::PurgeProductionShotRequest,
                          "PurgeProductionShotRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::PurgeProductionShotRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"shotId">(&R::shot_id),
        field<"expectedTrashedAtRevision">(&R::expected_trashed_at_revision));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::BulkProductionShotUpdateRequest>
    : tavik::json::Record<tavik::commands::production_tracking::BulkProductionShotUpdateRequest,
                          "BulkProductionShotUpdateRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::BulkProductionShotUpdateRequest;
    static constexpr auto fields =
        std::tuple{field<"operationId">(&R::operation_id), field<"shotId">(&R::shot_id), field<"patch">(&R::patch),
                   field<"expectedFieldRevisions">(&R::expected_field_revisions)};
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::BulkUpdateProductionShotsRequest>
    : tavik::json::Record<tavik::commands::production_tracking::BulkUpdateProductionShotsRequest,
                          "BulkUpdateProductionShotsRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::BulkUpdateProductionShotsRequest;
    static constexpr auto fields =
        std::tuple{field<"expectedProjectId">(&R::expected_project_id), field<"commitId">(&R::commit_id),
                   field<"expectedRevision">(&R::expected_revision), field<"updates">(&R::updates)};
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::UpdateProductionVocabularyRequest>
    : tavik::json::Record<tavik::commands::production_tracking::UpdateProductionVocabularyRequest,
                          "UpdateProductionVocabularyRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::UpdateProductionVocabularyRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"list">(&R::list),
        field<"options">(&R::options),
        field<"expectedVocabularyRevision">(&R::expected_vocabulary_revision));
};

// Compiled once, in project_production_validation.cpp.
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ShotDueTargetRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ShotAssigneeRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ShotAssignmentRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::ShotCreateInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::CreateProductionShotRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::UpdateProductionShotRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::PurgeProductionShotRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::BulkProductionShotUpdateRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::BulkUpdateProductionShotsRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::UpdateProductionVocabularyRequest);
