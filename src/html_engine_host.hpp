#pragma once
// The host of the offscreen HTML engine process. Its start-up side is not
// part of this build yet: installing it starts nothing (pages are rendered
// on demand by html_engine).

namespace tavik::platform {
class AppHandle;
}

namespace tavik::html_engine_host {

inline void install(platform::AppHandle&) {}

}  // namespace tavik::html_engine_host
