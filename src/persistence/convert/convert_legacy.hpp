#pragma once
// Shared steps of bringing a legacy single-file project (`.tavik` text or
// `.tavikproj` JSON, with an optional `<stem>.tavik.meta` sidecar) and a
// workspace folder into the local project catalogue: the file checks, free
// folder names and cleanup of folders a conversion made, the identity of a
// legacy source, the content hashes the catalogue recomputes, and the
// adoption request that registers a workspace folder.
//
//   auto id = runtime::block_on(legacy_source_identity("/films/show.tavik"));
//   id->import_key;   // "legacy:" + request_hash; one import per source
//
// Nothing here writes, except `cleanup_owned_directory`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

// A legacy file or sidecar is read whole; anything larger than this is no
// project and is refused rather than held in memory.
inline constexpr std::uint64_t kMaxLegacySourceBytes = 256ULL * 1024 * 1024;

// The whole file, or why it could not be had: the system error's text, or
// a refusal of a file larger than kMaxLegacySourceBytes (checked before and
// while reading, so a file that grows meanwhile is refused too).
std::expected<std::string, std::string> read_legacy_bytes_capped(const std::filesystem::path& path);

// True or false, following links (a dangling link is absent); Io "inspect
// {path}: {error}" when existence cannot be told (never false for that).
Result<bool> path_exists(const std::filesystem::path& path);

// An existing regular file named *.tavik or *.tavikproj (exact case, last
// extension only). Opens nothing.
Result<void> validate_legacy_file(const std::filesystem::path& path);

// `parent/base`, else `parent/base 1` … `parent/base 999`: the first that
// does not exist.
Result<std::filesystem::path> pick_unused_folder(const std::filesystem::path& parent, std::string_view base);

// The file's stem as the project folder's name; "Imported Project" when the
// stem is missing or not UTF-8.
std::string legacy_basename(const std::filesystem::path& path);

// Removes a folder the caller made, with its content. Never fails: a
// missing folder is fine, any other failure is a warning.
void cleanup_owned_directory(const std::filesystem::path& path, std::string_view label);

TavikError unavailable_catalog_error(const std::optional<std::string>& failure);
// The catalogue's recorded failure, or the fixed text when it recorded none.
inline TavikError catalog_unavailable(const std::string& reason) {
    return unavailable_catalog_error(reason.empty() ? std::nullopt : std::optional<std::string>(reason));
}
TavikError repository_error(const state::local_project_repository::RepositoryError& error);

// BLAKE3 as 64 lower-case hexadecimal digits.
std::string hash_bytes(std::string_view bytes);
// `hash_bytes` of the canonical compact text (sorted keys, no whitespace);
// the catalogue recomputes this digest for every document it takes.
Result<std::string> hash_json(const nlohmann::json& value);

struct LegacySourceIdentity {
    std::filesystem::path source_path;  // canonical
    std::string source_bytes;           // exactly what was hashed
    std::string source_hash;
    std::string import_key;  // "legacy:" + request_hash
    std::string request_hash;
    std::optional<std::string> sidecar_name;
    std::optional<std::string> sidecar_bytes;
    std::optional<std::string> sidecar_hash;

    friend bool operator==(const LegacySourceIdentity&, const LegacySourceIdentity&) = default;
};

// The sidecar path of a legacy file: the last extension replaced by
// "tavik.meta" (".tavik.meta" appended when there is none).
std::filesystem::path legacy_sidecar_path(const std::filesystem::path& legacy_file);

// What a legacy source is: canonical path, bytes and digests of the file
// and its sidecar. The sidecar must be a readable project sidecar; the file
// itself is not judged. Blocks; see the task form below.
Result<LegacySourceIdentity> legacy_source_identity_blocking(const std::filesystem::path& path);
runtime::Task<Result<LegacySourceIdentity>> legacy_source_identity(std::filesystem::path path);

// The version-4 AI Studio canvas shape: {"version":4, "activeTabId": text,
// "tabs": [{"id", "title", "graph": {"nodes": [], "edges": []}}…]}.
bool is_canvas_document(const nlohmann::json& value);
// An older canvas with that shape, marked version 4; none otherwise.
std::optional<nlohmann::json> upgrade_pre_v4_canvas(nlohmann::json value);
// Whether any "nodes" or "edges" array at any depth is non-empty.
bool canvas_payload_has_content(const nlohmann::json& value);

// The request that registers the folder `root` as project `project_id`: the
// timeline document, the canvas document (the override when given, else
// the folder's own canvas when it has one that can be used), assets and
// path bindings. Reads only. Blocks; see the task form below.
Result<state::local_project_repository::WorkspaceAdoption> build_workspace_adoption_with_canvas_blocking(
    const std::optional<nlohmann::json>& canvas_override, const utils::Uuid& project_id,
    const std::filesystem::path& root, const types::ProjectState& project);
runtime::Task<Result<state::local_project_repository::WorkspaceAdoption>> build_workspace_adoption_with_canvas(
    std::optional<nlohmann::json> canvas_override, utils::Uuid project_id, std::filesystem::path root,
    const types::ProjectState& project);

}  // namespace tavik::commands::project
