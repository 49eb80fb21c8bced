#pragma once
// Where an installed ComfyUI desktop keeps its models, so a user with no
// model folders saved yet is offered the files they already have. Its
// "config.json" (in "ComfyUI" under the user's configuration folder) names
// the base folder in "basePath"; the models are in its "models" folder.
//
// No ComfyUI (no file, no "basePath", no models folder) is no folder, not an
// error; a configuration that looks broken is an error the page shows.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavik::local_models::locations {

inline constexpr std::uint64_t kComfyConfigLimit = 65'536;

// Blocking.
std::expected<std::optional<std::filesystem::path>, std::string> comfy_desktop_model_root(
    const std::filesystem::path& config_path);

// "ComfyUI/config.json" in the user's configuration folder.
std::expected<std::filesystem::path, std::string> comfy_desktop_config_path();

}  // namespace tavik::local_models::locations
