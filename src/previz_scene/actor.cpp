// The actors' codecs, compiled once.

#include "previz_scene/actor.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Hair);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Appearance);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::ActorMount);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Actor);
