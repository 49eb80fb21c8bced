#pragma once
// The file text of a scene: its pretty text with one final newline. With
// kept unknown keys the scene goes through its value form, where the keys
// are put back, so every object then lists its keys sorted.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "previz_scene/unknown.hpp"

namespace tavik::previz_scene {

// Serialization error when the text cannot be produced.
Result<std::string> document_keeping(const Scene& scene, const std::vector<Unknown>& kept);

}  // namespace tavik::previz_scene
