#include "previz_scene/piece_kind.hpp"

#include <nlohmann/json.hpp>

namespace tavik::previz_scene {

nlohmann::json all_kinds_json() {
    nlohmann::json out = nlohmann::json::array();
    for (PieceKind kind : kAllPieceKinds) out.push_back(std::string(kind_name(kind)));
    return out;
}

}  // namespace tavik::previz_scene
