#include "types/caption/layer.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::caption {

CaptionLayer CaptionLayer::create(std::string name) {
    CaptionLayer layer;
    layer.id = utils::Uuid::v4();
    layer.name = std::move(name);
    return layer;
}

std::vector<CaptionLayer> layers_from_cue_groups(std::vector<std::vector<CaptionCue>>&& groups) {
    std::vector<CaptionLayer> layers;
    layers.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        CaptionLayer layer = CaptionLayer::create("Layer " + std::to_string(i + 1));
        layer.z_index = static_cast<std::int32_t>(i);
        layer.cues = std::move(groups[i]);
        layers.push_back(std::move(layer));
    }
    groups.clear();
    return layers;
}

std::string to_debug_string(const CaptionLayer& l) {
    return DebugStruct("CaptionLayer")
        .field("id", debug_uuid(l.id))
        .field("name", debug_quoted(l.name))
        .field("z_index", std::to_string(l.z_index))
        .field("visible", debug_bool(l.visible))
        .field("locked", debug_bool(l.locked))
        .field("cues", types::to_debug_string(l.cues))
        .field("default_style_id", debug_option(l.default_style_id, debug_uuid))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionLayer& layer) {
    return os << to_debug_string(layer);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionLayer);
