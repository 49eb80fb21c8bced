#pragma once
// The check a written previz scene file must pass before it replaces the
// one on disk, so that no editor of text files leaves the scene editor a
// file it cannot load.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tavik::previz_scene::compat {

// Success for any file not named exactly "scene.json". A scene must read
// strictly as a Scene (EditRejected "scene.json does not match the scene
// schema: <reader's error>") and pass the scene checks (their refusal).
Result<void> check_write(const std::filesystem::path& path, std::string_view text);

}  // namespace tavik::previz_scene::compat
