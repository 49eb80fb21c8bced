#pragma once
// How a team project came to this device: the readers of the server's
// access answer and owned-project bootstrap, the project's classification
// in the local catalogue, the legacy canvas share marker as read back, and
// the folder new copies of team projects are made in.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "platform/app_handle.hpp"
#include "server/server_error.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::collab {

// The team that owns the project by the access answer's `teams`, untrimmed;
// none when no owning entry names one that is not blank.
std::optional<std::string> owned_team_id_from_access(const nlohmann::json& access);

// The first granted (not owning) team with a non-blank id, equal byte for
// byte to `selected` when one is given.
std::optional<std::string> legacy_shared_team_id(const nlohmann::json& access,
                                                 std::optional<std::string_view> selected);

// The owning team of a ready owned-project bootstrap of `project_id`, which
// must be `selected_team`.
std::expected<std::string, std::string> owned_team_id_from_bundle(const nlohmann::json& bootstrap,
                                                                  std::string_view project_id,
                                                                  std::string_view selected_team);

// Records in the catalogue that `team_id` owns the (registered) project; a
// project already owned by that team is left as it is.
std::expected<void, std::string> classify_team_project_from_access(platform::AppHandle& app,
                                                                   std::string_view project_id,
                                                                   const std::string& team_id);

// The text a failed access query ends with: a 404 reads as not shared.
std::string project_access_error(const server::ServerError& error);

// The access answer; a marker that failed is logged first.
nlohmann::json finish_project_access(nlohmann::json answer, const std::expected<void, std::string>& marker);

// `Tavik` in the managed project home; not created here.
Result<std::filesystem::path> shared_projects_root();

// Whether `project_folder` carries a legacy canvas share marker of
// `project_id` with a team; an absent or unreadable marker is no share.
bool is_legacy_canvas_share(const std::filesystem::path& project_folder,
                            const types::project_model::ProjectId& project_id);

}  // namespace tavik::commands::collab
