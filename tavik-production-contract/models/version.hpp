#pragma once
// A version: one reviewable iteration of a shot's work, a published file
// under a short code, optionally for one task, with its review state. Its
// title and metadata revision are left out when absent; its task and
// reviewer are written as null. What a board may hold is decided by the
// document check.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::production_contract {

enum class VersionReviewStatus { pending, approved, changes_requested };

struct ProductionVersion {
    std::optional<std::string> title;
    std::optional<std::uint64_t> metadata_revision;
    std::string version_id;
    std::string shot_id;
    std::optional<std::string> task_id;
    std::string published_file_id;
    std::string code;
    VersionReviewStatus review_status = VersionReviewStatus::pending;
    std::uint64_t review_status_revision = 0;
    std::string created_by_user_id;
    std::string created_at;
    std::optional<std::string> reviewed_by_user_id;
    std::optional<std::string> reviewed_at;
    bool operator==(const ProductionVersion&) const = default;
};

// The versions of one shot, newest first: a stable sort by `created_at`,
// compared as RFC 3339 instants when both texts read as such and byte by
// byte otherwise. Comparing the texts alone ranks "…00Z" above "…00.5Z" and
// mixes offsets, so the board tools would take an older version as the
// shot's representative one. Equal times keep their document order.
std::vector<const ProductionVersion*> versions_newest_first(std::span<const ProductionVersion> versions,
                                                            std::string_view shot_id);

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::VersionReviewStatus>
    : tavik::json::Enum<tavik::production_contract::VersionReviewStatus, "VersionReviewStatus",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::VersionReviewStatus;
    static constexpr auto variants = names<E>(
        {{E::pending, "pending"}, {E::approved, "approved"}, {E::changes_requested, "changes_requested"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionVersion>
    : tavik::json::Record<tavik::production_contract::ProductionVersion, "ProductionVersion", tavik::json::strict> {
    using R = tavik::production_contract::ProductionVersion;
    static constexpr auto fields = std::tuple{
        field<"title">(&R::title).skip_if_absent(),
        field<"metadata_revision">(&R::metadata_revision).skip_if_absent(),
        field<"version_id">(&R::version_id),
        field<"shot_id">(&R::shot_id),
        field<"task_id">(&R::task_id),
        field<"published_file_id">(&R::published_file_id),
        field<"code">(&R::code),
        field<"review_status">(&R::review_status),
        field<"review_status_revision">(&R::review_status_revision),
        field<"created_by_user_id">(&R::created_by_user_id),
        field<"created_at">(&R::created_at),
        field<"reviewed_by_user_id">(&R::reviewed_by_user_id),
        field<"reviewed_at">(&R::reviewed_at),
    };
};

// Compiled once, in version.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionVersion);
