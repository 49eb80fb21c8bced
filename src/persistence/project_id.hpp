#pragma once
// A workspace's identity: the UUID under "project_id" in .tavik/meta.json.
// The id is always handled in canonical text (36 characters, lower case,
// hyphenated), whatever form the file holds it in.
//
//   auto id = co_await read_project_id(root);                 // none, never an error
//   auto id = co_await promote_project_id(root, mode);        // gives one when safe
//   auto id = co_await ensure_project_id_for_valid_workspace(root, mode, project);
//
// Every rewrite of an existing file goes through the atomic writer under the
// folder's workspace lifecycle lock, which is only ever tried, never waited
// for; the first meta.json of a new sidecar is written plainly by its creator.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "bridge/sidecar/server_link.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::state::app {
enum class ProjectStorageMode : std::uint8_t;
}

namespace tavik::commands::project {

// R/.tavik/meta.json: the entry path of `root` with its file name replaced.
std::filesystem::path meta_path(const std::filesystem::path& root);

// A fresh random (version 4) id in canonical text.
std::string new_project_id();

// The canonical id held by the object's "project_id" string (trimmed; any
// usual UUID text form), or none.
std::optional<std::string> project_id_of(const nlohmann::json& value);
// The object's "project_id" string, trimmed, when it is non-blank; none for
// a missing, blank or non-string member.
std::optional<std::string> raw_project_id_of(const nlohmann::json& value);

// Creates or truncates `path` and writes `contents`: not atomic, only for the
// first files of a sidecar that did not exist before. Io "write {}: {}".
Result<void> write_file(const std::filesystem::path& path, std::string_view contents);

// The initial identity document of a new sidecar: nine members in key order,
// "version" 3. Without `project_id` a new id is drawn; a given one must parse
// (ProjectRepository "server returned an invalid project_id: {}").
Result<std::string> initial_meta_json(std::string_view name, const std::optional<std::string>& project_id,
                                      const std::optional<bridge::sidecar::ServerLink>& server);
// Writes initial_meta_json to `meta_dir`/meta.json with write_file.
runtime::Task<Result<void>> write_meta_json_with_project_id(std::filesystem::path meta_dir, std::string name,
                                                            std::optional<std::string> project_id,
                                                            std::optional<bridge::sidecar::ServerLink> server);

// The id of the folder's meta.json, or none for a missing, unreadable or
// malformed file or an unusable id. Never logs.
std::optional<std::string> read_project_id_blocking(const std::filesystem::path& root);
runtime::Task<std::optional<std::string>> read_project_id(std::filesystem::path root);
// The folder's "project_id" string as stored (trimmed), UUID or not; none
// as read_project_id. A save checks it itself, so that a damaged identity is
// refused instead of being replaced by a new one.
runtime::Task<std::optional<std::string>> read_stored_project_id(std::filesystem::path root);

// Gives an inline or split workspace without a usable id a new one
// ("version" becomes 3, every other member kept). Never fails: a busy lock,
// an unreadable file or a non-UUID id logs and answers none.
runtime::Task<std::optional<std::string>> promote_project_id(std::filesystem::path root,
                                                             state::app::ProjectStorageMode mode);

// As promote_project_id, but a workspace that cannot get a stable id is an
// error; a missing meta.json is rendered whole from `project`.
runtime::Task<Result<std::string>> ensure_project_id_for_valid_workspace(std::filesystem::path root,
                                                                         state::app::ProjectStorageMode mode,
                                                                         const types::ProjectState& project);

// The complete meta.json text of `project` under `name` and `project_id`,
// with one final line feed; clip names and caption documents are left out.
Result<std::string> render_meta_json(const types::ProjectState& project,
                                     const std::optional<bridge::sidecar::ServerLink>& server_link,
                                     std::string_view name, std::string_view project_id);

// Gives a confirmed duplicate a new id, provided it still carries
// `expected_id`. The catalogue is not touched.
runtime::Task<Result<std::string>> fork_project_id(std::filesystem::path root, std::string expected_id);

}  // namespace tavik::commands::project
