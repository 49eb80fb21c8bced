#include "production_tracking/project_production_planning_validation.hpp"

#include <unordered_set>

#include "tavik-production-contract/validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {

namespace {

using Json = nlohmann::json;
namespace planning_rules = production_contract::validation;
using PlanningChecked = std::expected<void, std::string>;

std::unexpected<std::string> planning_fail(std::string message) { return std::unexpected(std::move(message)); }

// Non-blank, then at most `max_bytes`.
PlanningChecked planning_text(std::string_view value, std::string_view label, std::size_t max_bytes) {
    if (auto ok = planning_rules::required(value, label); !ok) return ok;
    if (value.size() > max_bytes) return planning_fail(std::string(label) + " exceeds the supported length");
    return {};
}

PlanningChecked planning_description(std::string_view value) {
    if (value.size() > 10000) return planning_fail("Playlist description exceeds the supported length");
    return {};
}

}  // namespace

std::expected<Json, std::string> playlist_items_value(const std::vector<PlaylistItemInput>& items) {
    if (items.size() > planning_rules::kMaxPlaylistItems) return planning_fail("Playlist items exceed the supported limit");
    std::unordered_set<std::string_view> item_ids;
    std::unordered_set<std::string_view> version_ids;
    std::unordered_set<std::string_view> order_keys;
    item_ids.reserve(items.size());
    version_ids.reserve(items.size());
    order_keys.reserve(items.size());
    Json values = Json::array();
    for (const PlaylistItemInput& item : items) {
        if (auto ok = planning_rules::safe_id(item.item_id, "Playlist item ID"); !ok) return std::unexpected(ok.error());
        if (auto ok = planning_rules::safe_id(item.version_id, "Playlist item Version ID"); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = planning_text(item.order_key, "Playlist item order key", 256); !ok) return std::unexpected(ok.error());
        const bool fresh_item = item_ids.insert(item.item_id).second;
        const bool fresh_version = version_ids.insert(item.version_id).second;
        const bool fresh_key = order_keys.insert(item.order_key).second;
        if (!fresh_item || !fresh_version || !fresh_key) {
            return planning_fail("Playlist item IDs, Version IDs, and order keys must be unique");
        }
        values.push_back(Json{{"item_id", item.item_id}, {"version_id", item.version_id}, {"order_key", item.order_key}});
    }
    return values;
}

std::expected<Json, std::string> playlist_value(PlaylistInput input) {
    if (auto ok = planning_rules::safe_id(input.playlist_id, "Playlist ID"); !ok) return std::unexpected(ok.error());
    if (auto ok = planning_text(input.name, "Playlist name", 256); !ok) return std::unexpected(ok.error());
    if (auto ok = planning_description(input.description); !ok) return std::unexpected(ok.error());
    auto items = playlist_items_value(input.items);
    if (!items) return std::unexpected(std::move(items.error()));
    Json value = Json::object();
    value["playlist_id"] = std::move(input.playlist_id);
    value["name"] = std::move(input.name);
    value["description"] = std::move(input.description);
    value["items"] = std::move(*items);
    return value;
}

std::expected<Json, std::string> delivery_package_value(DeliveryPackageInput input) {
    if (auto ok = planning_rules::safe_id(input.delivery_package_id, "Delivery Package ID"); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = planning_rules::safe_id(input.playlist_id, "Delivery Package Playlist ID"); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = planning_text(input.name, "Delivery Package name", 256); !ok) return std::unexpected(ok.error());
    if (input.expected_playlist_revision == 0) return planning_fail("expected Playlist revision must be positive");
    const auto& ids = input.expected_ordered_item_ids;
    // The count bounds the work a request can cause, so it is judged before
    // the entries are.
    if (ids.size() > kMaxDeliveryItemIds) return planning_fail("expected ordered Playlist item IDs exceed the supported limit");
    for (const std::string& id : ids) {
        if (auto ok = planning_rules::safe_id(id, "expected ordered Playlist item IDs"); !ok) {
            return std::unexpected(ok.error());
        }
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(ids.size());
    for (const std::string& id : ids) {
        if (!seen.insert(id).second) return planning_fail("expected ordered Playlist item IDs must be unique");
    }
    if (ids.empty()) return planning_fail("expected ordered Playlist item IDs must not be empty");
    Json value = Json::object();
    value["delivery_package_id"] = std::move(input.delivery_package_id);
    value["playlist_id"] = std::move(input.playlist_id);
    value["name"] = std::move(input.name);
    value["expected_playlist_revision"] = input.expected_playlist_revision;
    value["expected_ordered_item_ids"] = std::move(input.expected_ordered_item_ids);
    return value;
}

std::expected<std::pair<Json, Json>, std::string> normalize_playlist_patch(
    Json patch, std::map<std::string, std::uint64_t> expected_field_revisions) {
    if (!patch.is_object()) return planning_fail("Playlist patch must be an object");
    bool preconditions = !patch.empty() && patch.size() == expected_field_revisions.size();
    for (const auto& [name, value] : patch.items()) preconditions = preconditions && expected_field_revisions.contains(name);
    for (const auto& [name, revision] : expected_field_revisions) preconditions = preconditions && revision > 0;
    if (!preconditions) {
        return planning_fail("every patched Playlist field needs exactly one positive revision precondition");
    }
    std::pair<Json, Json> normalized{Json::object(), Json::object()};
    for (auto& [name, value] : patch.items()) {
        Json output;
        if (name == "name") {
            if (!value.is_string()) return planning_fail("Playlist name must be text");
            if (auto ok = planning_rules::required(value.get_ref<const std::string&>(), "Playlist name"); !ok) {
                return std::unexpected(ok.error());
            }
            output = std::move(value);
        } else if (name == "description") {
            if (!value.is_string()) return planning_fail("Playlist description must be text");
            if (auto ok = planning_description(value.get_ref<const std::string&>()); !ok) return std::unexpected(ok.error());
            output = std::move(value);
        } else if (name == "items") {
            // Counted before any item is read.
            if (value.is_array() && value.size() > planning_rules::kMaxPlaylistItems) {
                return planning_fail("Playlist items exceed the supported limit");
            }
            auto items = json::from_value<std::vector<PlaylistItemInput>>(value);
            if (!items) return planning_fail("invalid Playlist items patch: " + items.error().to_string());
            auto values = playlist_items_value(*items);
            if (!values) return std::unexpected(std::move(values.error()));
            output = std::move(*values);
        } else {
            return planning_fail("unsupported Playlist patch field: " + name);
        }
        normalized.first[name] = std::move(output);
        normalized.second[name] = expected_field_revisions.at(name);
    }
    return normalized;
}

}  // namespace tavik::commands::production_tracking

TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::PlaylistItemInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::PlaylistInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreatePlaylistRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdatePlaylistRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::DeliveryPackageInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateDeliveryPackageRequest);
