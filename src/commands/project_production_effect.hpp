#pragma once
// What a board change must show on the board the server answered with. A
// check that fails after the server took the commit reaches the page as a
// failure; nothing is undone. Every check passes at once for an answer made
// on the device (`pending_on_device`), whose board is only a preview.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/models/document.hpp"

namespace tavik::commands::project_production_effect {

template <class T = void>
using Checked = std::expected<T, std::string>;

using production_contract::ProductionCommitResult;

// Equal JSON values; for `trashed_at` also two RFC 3339 texts of one instant.
bool shot_field_matches(std::string_view field, const nlohmann::json* returned, const nlohmann::json& requested);

// Each shot present, with every member of its patch applied.
Checked<> require_shot_effects(const ProductionCommitResult& result,
                               const std::vector<std::pair<std::string, std::optional<nlohmann::json>>>& effects);

// The first element of the state's `collection` whose `id_member` is the text `id`.
Checked<nlohmann::json> entity(const nlohmann::json& state, std::string_view collection, std::string_view id_member,
                               std::string_view id);
Checked<> require_entity_fields(const ProductionCommitResult& result, std::string_view collection,
                                std::string_view id_member, std::string_view id, const nlohmann::json& expected);
Checked<> require_advanced_status(const ProductionCommitResult& result, std::string_view collection,
                                  std::string_view id_member, std::string_view id, std::string_view status_member,
                                  std::string_view status, std::string_view revision_member,
                                  std::uint64_t previous_revision);

struct RequestedDeliveryPackage {
    std::string delivery_package_id;
    std::string playlist_id;
    std::string name;
    std::vector<std::string> expected_ordered_item_ids;
    std::uint64_t expected_playlist_revision = 0;
};
Checked<> require_delivery_effect(const ProductionCommitResult& result, const RequestedDeliveryPackage& requested);

}  // namespace tavik::commands::project_production_effect
