#pragma once
// The page's change requests for playlists and delivery packages, as the
// tracker's commands read them from their "request" argument: camelCase
// records, every key required, any key outside a table refused, read from
// objects or from arrays in table order. Reading checks form only; ids,
// lengths, uniqueness and revisions are judged when a request becomes an
// operation. Every request starts with the same four commit keys.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "production_tracking/production_commit_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::production_tracking {

struct PlaylistItemInput {
    std::string item_id;
    std::string version_id;
    std::string order_key;
};

struct PlaylistInput {
    std::string playlist_id;
    std::string name;
    std::string description;
    std::vector<PlaylistItemInput> items;
};

struct CreatePlaylistRequest : ProductionCommitKeys {
    PlaylistInput playlist;
};

struct UpdatePlaylistRequest : ProductionCommitKeys {
    std::string playlist_id;
    // Any JSON value, null included; only an object of "name",
    // "description" and "items" can become a change.
    nlohmann::json patch;
    std::map<std::string, std::uint64_t> expected_field_revisions;
};

struct DeliveryPackageInput {
    std::string delivery_package_id;
    std::string playlist_id;
    std::string name;
    // The playlist as the page saw it: its revision and its items in order.
    std::uint64_t expected_playlist_revision = 0;
    std::vector<std::string> expected_ordered_item_ids;
};

struct CreateDeliveryPackageRequest : ProductionCommitKeys {
    DeliveryPackageInput delivery_package;
};

// The contract values these requests become, or the one message that
// stops them. Texts are carried as sent; uniqueness is tested with hash
// sets and every list's count before its entries.

// {playlist_id, name, description, items}.
std::expected<nlohmann::json, std::string> playlist_value(PlaylistInput input);
// The item values in request order; at most 10,000 items, each id, version
// and order key once.
std::expected<nlohmann::json, std::string> playlist_items_value(const std::vector<PlaylistItemInput>& items);
// The `delivery_package` of a "delivery_package.create" operation.
std::expected<nlohmann::json, std::string> delivery_package_value(DeliveryPackageInput input);
// A playlist patch of "name", "description" and "items" with its expected revisions.
std::expected<std::pair<nlohmann::json, nlohmann::json>, std::string> normalize_playlist_patch(
    nlohmann::json patch, std::map<std::string, std::uint64_t> expected_field_revisions);

inline constexpr std::size_t kMaxDeliveryItemIds = 10000;

}  // namespace tavik::commands::production_tracking

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::PlaylistItemInput>
    : tavik::json::Record<tavik::commands::production_tracking::PlaylistItemInput, "PlaylistItemInput",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::PlaylistItemInput;
    static constexpr auto fields = std::tuple{
        field<"itemId">(&R::item_id),
        field<"versionId">(&R::version_id),
        field<"orderKey">(&R::order_key),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::PlaylistInput>
    : tavik::json::Record<tavik::commands::production_tracking::PlaylistInput, "PlaylistInput", tavik::json::strict> {
    using R = tavik::commands::production_tracking::PlaylistInput;
    static constexpr auto fields = std::tuple{
        field<"playlistId">(&R::playlist_id),
        field<"name">(&R::name),
        field<"description">(&R::description),
        field<"items">(&R::items),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::CreatePlaylistRequest>
    : tavik::json::Record<tavik::commands::production_tracking::CreatePlaylistRequest, "CreatePlaylistRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::CreatePlaylistRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"playlist">(&R::playlist));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::UpdatePlaylistRequest>
    : tavik::json::Record<tavik::commands::production_tracking::UpdatePlaylistRequest, "UpdatePlaylistRequest",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::UpdatePlaylistRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"playlistId">(&R::playlist_id),
        field<"patch">(&R::patch),
        field<"expectedFieldRevisions">(&R::expected_field_revisions));
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::DeliveryPackageInput>
    : tavik::json::Record<tavik::commands::production_tracking::DeliveryPackageInput, "DeliveryPackageInput",
                          tavik::json::strict> {
    using R = tavik::commands::production_tracking::DeliveryPackageInput;
    static constexpr auto fields = std::tuple{
        field<"deliveryPackageId">(&R::delivery_package_id),
        field<"playlistId">(&R::playlist_id),
        field<"name">(&R::name),
        field<"expectedPlaylistRevision">(&R::expected_playlist_revision),
        field<"expectedOrderedItemIds">(&R::expected_ordered_item_ids),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::production_tracking::CreateDeliveryPackageRequest>
    : tavik::json::Record<tavik::commands::production_tracking::CreateDeliveryPackageRequest,
                          "CreateDeliveryPackageRequest", tavik::json::strict> {
    using R = tavik::commands::production_tracking::CreateDeliveryPackageRequest;
    static constexpr auto fields = tavik::commands::production_tracking::with_commit_keys(
        field<"deliveryPackage">(&R::delivery_package));
};

// Compiled once, in project_production_planning_validation.cpp.
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::PlaylistItemInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::PlaylistInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::CreatePlaylistRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::UpdatePlaylistRequest);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::DeliveryPackageInput);
TAVIK_JSON_EXTERN(tavik::commands::production_tracking::CreateDeliveryPackageRequest);
