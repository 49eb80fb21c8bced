#pragma once
// Tells the previz scene editor that the application wrote a scene file, so
// it reloads the scene instead of taking the write for an outside change.
// The scene runtime installs the hook at start-up; until then writes are
// not reported.

#include <functional>
#include <string_view>

namespace tavik::previz_scene {

// The hook receives the scene's folder. An empty function removes it.
void set_scene_write_hook(std::function<void(std::string_view folder)> hook);

// Sets the hook only while none is set (the first installer wins); false
// when one was set already and `hook` was dropped.
bool set_scene_write_hook_once(std::function<void(std::string_view folder)> hook);

// Calls the hook when `path` is a file named exactly "scene.json" inside a
// folder and a hook is installed; does nothing otherwise.
void after_scene_write(std::string_view path);

}  // namespace tavik::previz_scene
