#pragma once
// A delivery package: the items of one playlist, copied at the playlist
// revision it was prepared from. Packages are only ever created, so their
// one state is `prepared`. Every key is required and always written; what a
// board may hold is decided by the document check.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tavik-production-contract/models/playlist.hpp"
#include "utils/json/json.hpp"

namespace tavik::production_contract {

enum class DeliveryPackageState { prepared };

struct ProductionDeliveryPackage {
    std::string delivery_package_id;
    std::string playlist_id;
    std::uint64_t playlist_revision = 0;
    std::string name;
    DeliveryPackageState state = DeliveryPackageState::prepared;
    // Copies of the playlist's items: they do not follow later playlist changes.
    std::vector<ProductionPlaylistItem> items;
    std::string created_by_user_id;
    std::string created_at;
    bool operator==(const ProductionDeliveryPackage&) const = default;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::DeliveryPackageState>
    : tavik::json::Enum<tavik::production_contract::DeliveryPackageState, "DeliveryPackageState",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::DeliveryPackageState;
    static constexpr auto variants = names<E>({{E::prepared, "prepared"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionDeliveryPackage>
    : tavik::json::Record<tavik::production_contract::ProductionDeliveryPackage, "ProductionDeliveryPackage",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionDeliveryPackage;
    static constexpr auto fields = std::tuple{
        field<"delivery_package_id">(&R::delivery_package_id),
        field<"playlist_id">(&R::playlist_id),
        field<"playlist_revision">(&R::playlist_revision),
        field<"name">(&R::name),
        field<"state">(&R::state),
        field<"items">(&R::items),
        field<"created_by_user_id">(&R::created_by_user_id),
        field<"created_at">(&R::created_at),
    };
};

// Compiled once, in delivery_package.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionDeliveryPackage);
