#pragma once
// The input LUT presets that ship with the application: their folder, read
// once from the installed resources, and the names of its manifest
// `presets.json`, read once at the first lookup.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::lut_presets {

// Start-up: takes `resources/luts` inside the installed resource folder as
// the preset folder when it exists. Never fails; problems are logged. Only
// the first successful call sets the folder.
void set_preset_dir(platform::AppHandle& app);

// The same, given the resource folder or why it could not be found.
void set_preset_dir_from(const std::expected<std::filesystem::path, std::string>& resource_dir);

// The installed resource folder: `share/tavik` beside the program's `bin`.
std::expected<std::filesystem::path, std::string> installed_resource_dir();

// The preset folder: the one set at start-up, else the source tree's
// `resources/luts` of the build.
std::filesystem::path preset_dir();

// The file of the preset named exactly `name`, when it exists now.
std::optional<std::filesystem::path> resolve(std::string_view name);

}  // namespace tavik::lut_presets
