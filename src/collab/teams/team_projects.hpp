#pragma once
// What sharing a project with a team and proposing an import need of the
// team's projects: the project's local folder, the provenance marker a
// shared project carries, and the check of a pasted production source.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::collab_teams {

// The project's folder as the local catalogue records it, only when `id`
// is a UUID, the catalogue opens, the location is recorded and the folder
// exists; otherwise none.
std::optional<std::filesystem::path> known_local_location(platform::AppHandle& app, std::string_view id);

// Writes `.tavik/legacy-canvas-share.json` in `project_folder` atomically.
runtime::Task<std::expected<void, std::string>> write_legacy_canvas_share_marker(std::filesystem::path project_folder,
                                                                                 std::string project_id,
                                                                                 std::string team_id);

// The server's answer to a share; a marker that failed is logged first.
nlohmann::json finish_shared_project(nlohmann::json answer, const std::expected<void, std::string>& marker);

// The pasted text (untrimmed) and the trimmed source name, or the message
// of the first bound broken (the text is judged first).
std::expected<std::pair<std::string, std::string>, std::string> validate_free_form_source(std::string text,
                                                                                          std::string_view name);

}  // namespace tavik::commands::collab_teams
