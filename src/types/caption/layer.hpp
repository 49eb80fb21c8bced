#pragma once
// One stacking level of a caption file: its cues, stacking key and flags.
// Visible layers are drawn in ascending z_index, equal keys in list order.
// The lock flag blocks nothing by itself; a tool that must pick a layer on
// its own takes the first unlocked one.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/caption/cue.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {

struct CaptionLayer {
    utils::Uuid id;
    std::string name;
    std::int32_t z_index = 0;
    bool visible = true;
    bool locked = false;
    std::vector<CaptionCue> cues;
    // Kept and written back; the projection does not consult it.
    std::optional<utils::Uuid> default_style_id;

    // A fresh id, z_index 0, visible, unlocked, empty.
    static CaptionLayer create(std::string name);

    friend bool operator==(const CaptionLayer&, const CaptionLayer&) = default;
};

// One layer per group of cues that must not share a layer (same start and
// end): "Layer 1", "Layer 2", … with z_index 0, 1, …; the cues are moved.
std::vector<CaptionLayer> layers_from_cue_groups(std::vector<std::vector<CaptionCue>>&& groups);

std::string to_debug_string(const CaptionLayer& layer);
std::ostream& operator<<(std::ostream& os, const CaptionLayer& layer);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionLayer>
    : tavik::json::Record<tavik::types::caption::CaptionLayer, "CaptionLayer"> {
    using L = tavik::types::caption::CaptionLayer;
    static constexpr auto fields = std::tuple{
        field<"id">(&L::id),
        field<"name">(&L::name),
        field<"z_index">(&L::z_index),
        field<"visible">(&L::visible),
        field<"locked">(&L::locked),
        field<"cues">(&L::cues),
        field<"default_style_id">(&L::default_style_id).with_default().skip_if_absent(),
    };
};

// Compiled once, in layer.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionLayer);
