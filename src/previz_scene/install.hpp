#pragma once
// The previz scene runtime. Not part of this build yet: installing it
// installs no scene write hook.

namespace tavik::platform {
class AppHandle;
}

namespace tavik::previz_scene {

inline void install(platform::AppHandle&) {}

}  // namespace tavik::previz_scene
