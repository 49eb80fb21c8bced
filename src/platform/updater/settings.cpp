#include "platform/updater/settings.hpp"

#include <system_error>

#include "platform/updater/program_path.hpp"
#include "server/server_config.hpp"
#include "tavik/version.hpp"

#ifndef TAVIK_UPDATER_PUBLIC_KEY
#define TAVIK_UPDATER_PUBLIC_KEY ""
#endif

namespace tavik::platform::updater {

const std::filesystem::path& launched_program() {
    static const std::filesystem::path program = [] {
        std::error_code error;
        std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : path;
    }();
    return program;
}

namespace {
// Resolved before anything can swap the install folder.
[[maybe_unused]] const std::filesystem::path& g_resolved_at_start = launched_program();
}  // namespace

std::filesystem::path install_folder_of(const std::filesystem::path& program) {
    const std::filesystem::path folder = program.parent_path();
    if (folder.filename() == "bin") return folder.parent_path();
    return folder;
}

UpdaterSettings default_settings() {
    UpdaterSettings settings;
    settings.endpoints = {std::string(server::kDefaultBaseUrl) + std::string(kReleaseFeedPath)};
    settings.public_key = TAVIK_UPDATER_PUBLIC_KEY;
    settings.current_version = kVersion;
    if (!launched_program().empty()) settings.install_dir = install_folder_of(launched_program());
    return settings;
}

}  // namespace tavik::platform::updater
