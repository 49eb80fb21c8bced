#pragma once
// Puts a sidecar back onto a project that was just rebuilt from its timeline
// text. Never fails: ids that do not parse are skipped, entries whose id
// matches nothing or whose clip is of another kind are ignored, and values
// that cannot be held are repaired (master volumes) or ignored (pixel
// aspects).

#include <map>
#include <string>

#include "bridge/sidecar/app_meta.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::bridge::sidecar {

void merge_app_meta(types::ProjectState& project, const AppMeta& meta);

namespace sequence_profile {

// Each sequence with an entry takes it.
void merge_field_order(types::ProjectState& project,
                       const std::map<std::string, types::FieldOrder>& field_orders);
// Each sequence with an entry takes it when it is a positive finite number.
void merge_pixel_aspect(types::ProjectState& project,
                        const std::map<std::string, float>& pixel_aspects);

}  // namespace sequence_profile

}  // namespace tavik::bridge::sidecar
