#include "tavik-production-contract/models/playlist.hpp"

#include "utils/json/value.hpp"

namespace tavik::production_contract {

validation::Checked ProductionPlaylistItem::validate(std::string_view label) const {
    const std::string prefix(label);
    if (auto ok = validation::safe_id(item_id, prefix + " item ID"); !ok) return ok;
    if (auto ok = validation::safe_id(version_id, prefix + " Version ID"); !ok) return ok;
    if (auto ok = validation::required(order_key, prefix + " order key"); !ok) return ok;
    if (order_key.size() > 256) return std::unexpected(prefix + " order key exceeds the supported length");
    return {};
}

}  // namespace tavik::production_contract

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionPlaylistItem);
TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionPlaylist);
