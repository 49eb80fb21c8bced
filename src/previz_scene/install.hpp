#pragma once
// Start-up of the previz scene model: tells the scene editor pages of every
// scene file the application writes ("previz-scene:written", payload the
// scene's folder), so they reload instead of taking the write for an
// outside change. Installed once; a later call changes nothing.

namespace tavik::platform {
class AppHandle;
}

namespace tavik::previz_scene {

inline constexpr const char* kSceneWrittenEvent = "previz-scene:written";

// `app` must outlive every later scene write (it is the application's own).
void install(platform::AppHandle& app);

}  // namespace tavik::previz_scene
