#pragma once
// A light of a scene ("lights"): an object with an "id"; the rest is kept as
// given.

#include "previz_effects/effect.hpp"

namespace tavik::previz_lights {

struct Light : previz_effects::SceneObject {};

}  // namespace tavik::previz_lights

template <>
struct tavik::json::Codec<tavik::previz_lights::Light>
    : tavik::previz_effects::SceneObjectCodec<tavik::previz_lights::Light, "Light", false> {};
