#pragma once
// Reading a scene document the way every caller needs it: older forms
// brought up to date, keys no record knows set aside (so a newer version's
// keys survive a rewrite), grouped solids folded into pieces with parts,
// camera cuts on the frame grid, and the whole scene validated. A scene
// that comes out of here is one the rest of the system can use.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "previz_scene/unknown.hpp"

namespace tavik::previz_scene {

// A sensible scene is a few megabytes; anything far larger is not one.
inline constexpr std::uintmax_t kMaxSceneFileBytes = 64u << 20;

struct KeptScene {
    Scene scene;
    std::vector<Unknown> kept;  // in the order met, at most 10,000
};

// EditRejected "scene.json does not match the scene schema: <reader's
// error>" for text that is not JSON or does not read as a scene; the
// validation refusal for a scene that reads but breaks a rule.
Result<KeptScene> parse_keeping(std::string_view text);

// The scene of `folder`/scene.json. Io (DiskFull) when the file cannot be
// read or is not UTF-8; otherwise as parse_keeping, the kept keys dropped.
Result<Scene> read_scene(const std::filesystem::path& folder);

// t on the grid of `fps` frames a second, halves away from zero; unchanged
// unless both fps and t are finite and fps is above 0.
double snap_to_frame(double t, double fps);

}  // namespace tavik::previz_scene
