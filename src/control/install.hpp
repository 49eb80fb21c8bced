#pragma once
// The local control endpoint of the command-line client. Not part of this
// build yet: installing it starts nothing, and no endpoint file is written.

namespace tavik::platform {
class AppHandle;
}

namespace tavik::control {

inline void install(platform::AppHandle&) {}

}  // namespace tavik::control
