#pragma once
// The updater's configuration: the release feed on the product server and
// the public key packages must be signed with. The key is a build setting
// (CMake cache variable TAVIK_UPDATER_PUBLIC_KEY, empty by default); a build
// without one cannot install updates.

#include "platform/updater/http_updater.hpp"

namespace tavik::platform::updater {

inline constexpr std::string_view kReleaseFeedPath = "/v0/desktop/releases/beta/{{target}}/{{arch}}/{{current_version}}";

// The shipped feed, the configured key, this build's version and the
// install folder of the running program (see install_folder_of).
UpdaterSettings default_settings();

}  // namespace tavik::platform::updater
