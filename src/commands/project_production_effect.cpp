#include "commands/project_production_effect.hpp"

#include <algorithm>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_effect {

namespace {

Checked<nlohmann::json> production_state_tree(const ProductionCommitResult& result) {
    auto tree = json::to_value(result.snapshot.state);
    if (!tree) return std::unexpected(tree.error().to_string());
    return std::move(*tree);
}

std::optional<json::UtcDateTime> production_instant(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string why;
    return json::detail::parse_rfc3339(value.get_ref<const std::string&>(), why);
}

}  // namespace

bool shot_field_matches(std::string_view field, const nlohmann::json* returned, const nlohmann::json& requested) {
    if (returned == nullptr) return false;
    if (*returned == requested) return true;
    if (field != "trashed_at") return false;
    const auto left = production_instant(*returned);
    const auto right = production_instant(requested);
    return left && right && *left == *right;
}

Checked<> require_shot_effects(const ProductionCommitResult& result,
                               const std::vector<std::pair<std::string, std::optional<nlohmann::json>>>& effects) {
    if (result.pending_on_device) return {};
    for (const auto& [shot_id, patch] : effects) {
        const auto& shots = result.snapshot.state.shots;
        const auto found = std::ranges::find_if(shots, [&](const auto& shot) { return shot.shot_id == shot_id; });
        if (found == shots.end()) return std::unexpected(std::string("Production commit omitted a requested Shot"));
        if (!patch) continue;
        auto shot = json::to_value(*found);
        if (!shot) return std::unexpected(shot.error().to_string());
        if (!patch->is_object()) continue;
        for (const auto& [name, requested] : patch->items()) {
            const auto member = shot->find(name);
            const nlohmann::json* returned = member == shot->end() ? nullptr : &*member;
            if (!shot_field_matches(name, returned, requested)) {
                return std::unexpected("Production commit did not apply Shot field: " + name);
            }
        }
    }
    return {};
}

Checked<nlohmann::json> entity(const nlohmann::json& state, std::string_view collection, std::string_view id_member,
                               std::string_view id) {
    const auto omitted = [&] {
        return std::unexpected("Production mutation omitted requested " + std::string(collection) + " entity");
    };
    if (!state.is_object()) return omitted();
    const auto list = state.find(collection);
    if (list == state.end() || !list->is_array()) return omitted();
    for (const nlohmann::json& element : *list) {
        if (!element.is_object()) continue;
        const auto member = element.find(id_member);
        if (member != element.end() && member->is_string() && member->get_ref<const std::string&>() == id) {
            return element;
        }
    }
    return omitted();
}

Checked<> require_entity_fields(const ProductionCommitResult& result, std::string_view collection,
                                std::string_view id_member, std::string_view id, const nlohmann::json& expected) {
    if (result.pending_on_device) return {};
    auto state = production_state_tree(result);
    if (!state) return std::unexpected(std::move(state.error()));
    auto found = entity(*state, collection, id_member, id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!expected.is_object()) return std::unexpected(std::string("expected fields must be an object"));
    for (const auto& [name, value] : expected.items()) {
        const auto member = found->find(name);
        if (member == found->end() || *member != value) {
            return std::unexpected("Production mutation did not apply " + std::string(collection) + "." + name);
        }
    }
    return {};
}

Checked<> require_advanced_status(const ProductionCommitResult& result, std::string_view collection,
                                  std::string_view id_member, std::string_view id, std::string_view status_member,
                                  std::string_view status, std::string_view revision_member,
                                  std::uint64_t previous_revision) {
    if (result.pending_on_device) return {};
    auto state = production_state_tree(result);
    if (!state) return std::unexpected(std::move(state.error()));
    auto found = entity(*state, collection, id_member, id);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto current = found->find(status_member);
    const auto revision = found->find(revision_member);
    const bool status_ok = current != found->end() && current->is_string() &&
                           current->get_ref<const std::string&>() == status;
    bool revision_ok = false;
    if (revision != found->end()) {
        if (revision->is_number_unsigned()) {
            revision_ok = revision->get<std::uint64_t>() > previous_revision;
        } else if (revision->is_number_integer()) {
            const auto signed_revision = revision->get<std::int64_t>();
            revision_ok = signed_revision >= 0 && static_cast<std::uint64_t>(signed_revision) > previous_revision;
        }
    }
    if (!status_ok || !revision_ok) {
        return std::unexpected("Production mutation did not advance " + std::string(collection) + " status");
    }
    return {};
}

Checked<> require_delivery_effect(const ProductionCommitResult& result, const RequestedDeliveryPackage& requested) {
    if (result.pending_on_device) return {};
    const auto& packages = result.snapshot.state.delivery_packages;
    const auto found = std::ranges::find_if(packages, [&](const auto& package) {
        return package.delivery_package_id == requested.delivery_package_id;
    });
    if (found == packages.end()) {
        return std::unexpected(std::string("Production mutation omitted requested Delivery Package"));
    }
    bool same = found->playlist_id == requested.playlist_id &&
                found->playlist_revision == requested.expected_playlist_revision && found->name == requested.name &&
                found->items.size() == requested.expected_ordered_item_ids.size();
    for (std::size_t i = 0; same && i < found->items.size(); ++i) {
        same = found->items[i].item_id == requested.expected_ordered_item_ids[i];
    }
    if (!same) return std::unexpected(std::string("Production mutation returned a mismatched Delivery Package"));
    return {};
}

}  // namespace tavik::commands::project_production_effect
