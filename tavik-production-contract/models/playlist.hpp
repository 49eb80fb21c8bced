#pragma once
// A playlist: a named, ordered selection of the board's versions. Its item
// record is also the item of a delivery package, which keeps the items of
// the playlist it was made from. Every key is required and none may be
// null; whether the values are acceptable inside a board (safe ids, unique
// items, existing versions) is decided by the document check.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tavik-production-contract/validation.hpp"
#include "utils/json/json.hpp"

namespace tavik::production_contract {

struct ProductionPlaylistItem {
    std::string item_id;
    std::string version_id;
    std::string order_key;
    bool operator==(const ProductionPlaylistItem&) const = default;

    // The item alone: its ids safe, its order key non-blank and at most 256
    // bytes. Playlists and delivery packages pass their own label.
    validation::Checked validate(std::string_view label) const;
};

struct ProductionPlaylist {
    std::string playlist_id;
    std::string name;
    std::string description;
    std::vector<ProductionPlaylistItem> items;
    std::uint64_t entity_revision = 0;
    // The revision of each separately revised field, by its JSON key.
    std::map<std::string, std::uint64_t> field_revisions;
    std::string created_by_user_id;
    std::string created_at;
    std::string updated_at;
    bool operator==(const ProductionPlaylist&) const = default;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionPlaylistItem>
    : tavik::json::Record<tavik::production_contract::ProductionPlaylistItem, "ProductionPlaylistItem",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionPlaylistItem;
    static constexpr auto fields =
        std::tuple{field<"item_id">(&R::item_id), field<"version_id">(&R::version_id),
                   field<"order_key">(&R::order_key)};
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionPlaylist>
    : tavik::json::Record<tavik::production_contract::ProductionPlaylist, "ProductionPlaylist",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionPlaylist;
    static constexpr auto fields = std::tuple{
        field<"playlist_id">(&R::playlist_id),
        field<"name">(&R::name),
        field<"description">(&R::description),
        field<"items">(&R::items),
        field<"entity_revision">(&R::entity_revision),
        field<"field_revisions">(&R::field_revisions),
        field<"created_by_user_id">(&R::created_by_user_id),
        field<"created_at">(&R::created_at),
        field<"updated_at">(&R::updated_at),
    };
};

// Compiled once, in playlist.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionPlaylistItem);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionPlaylist);
