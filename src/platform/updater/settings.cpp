#include "platform/updater/settings.hpp"

#include <system_error>

#include "server/server_config.hpp"
#include "tavik/version.hpp"

#ifndef TAVIK_UPDATER_PUBLIC_KEY
#define TAVIK_UPDATER_PUBLIC_KEY ""
#endif

namespace tavik::platform::updater {

UpdaterSettings default_settings() {
    UpdaterSettings settings;
    settings.endpoints = {std::string(server::kDefaultBaseUrl) + std::string(kReleaseFeedPath)};
    settings.public_key = TAVIK_UPDATER_PUBLIC_KEY;
    settings.current_version = kVersion;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) settings.install_dir = program.parent_path();
    return settings;
}

}  // namespace tavik::platform::updater
