#pragma once
// One trash operation on disk: `.tavik/trash/<operation id>/` below the
// canonical project root, holding `manifest.json` (what moved from where,
// and the operation's state) and one slot folder `files/<index>/` per
// entry. The manifest is the only durable record of an operation; it is
// replaced atomically, so a reader sees the old or the new content.
//
// A manifest found on disk is outside input: check it with
// `manifest_is_safe` (trash_validation.hpp) before acting on it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "persistence/trash/trash_storage.hpp"
#include "base/error.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::trash_manifest {

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::string_view kManifestName = "manifest.json";

enum class ManifestState { Prepared, Quarantined, Restored };

struct ManifestEntry {
    std::string original_path;
    std::string quarantined_path;

    static ManifestEntry from(const trash_storage::ProjectFileTrashEntry& entry);
    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct TrashManifest {
    std::uint32_t schema_version = kSchemaVersion;
    utils::Uuid operation_id;
    std::string project_root;
    std::vector<ManifestEntry> entries;
    ManifestState state = ManifestState::Prepared;
    json::UtcDateTime created_at{};
    json::UtcDateTime expires_at{};  // the end of the undo period

    friend bool operator==(const TrashManifest&, const TrashManifest&) = default;
};

// `.tavik/trash/<operation id>` below `project_root`; no disk access.
std::filesystem::path operation_dir(const std::filesystem::path& project_root, const utils::Uuid& operation_id);
// `.tavik/trash` below `project_root`.
std::filesystem::path trash_root(const std::filesystem::path& project_root);
// The slot folder of entry `index`.
std::filesystem::path slot_dir(const std::filesystem::path& operation_dir, std::size_t index);

// The path's own metadata can be read (a dangling link exists).
bool path_exists(const std::filesystem::path& path);

// Io "<context>: <operating-system text>".
TavikError io_error(std::string_view context, const std::error_code& error);

// The pretty text written to disk (two spaces, no trailing newline).
Result<std::string> manifest_text(const TrashManifest& manifest);
// Nothing (with a warning) when missing, unreadable or malformed.
std::optional<TrashManifest> read_manifest(const std::filesystem::path& operation_dir);
// Creates the folder when needed and replaces `manifest.json` atomically.
Result<void> write_manifest(const std::filesystem::path& operation_dir, const TrashManifest& manifest);
// Sets the state and an expiry `kUndoPeriod` after `now`, keeping the rest.
Result<void> update_manifest(const trash_storage::ProjectFileTrashBatch& batch, ManifestState state,
                             json::UtcDateTime now);
Result<void> remove_operation_dir(const std::filesystem::path& operation_dir);

// The batch a manifest describes.
trash_storage::ProjectFileTrashBatch batch_of(const TrashManifest& manifest, const std::filesystem::path& root);

}  // namespace tavik::commands::project::trash_manifest

namespace tavik::json {

template <>
struct Codec<commands::project::trash_manifest::ManifestState>
    : Enum<commands::project::trash_manifest::ManifestState, "ManifestState"> {
    using S = commands::project::trash_manifest::ManifestState;
    static constexpr auto variants =
        names<S>({{S::Prepared, "prepared"}, {S::Quarantined, "quarantined"}, {S::Restored, "restored"}});
};

template <>
struct Codec<commands::project::trash_manifest::ManifestEntry>
    : Record<commands::project::trash_manifest::ManifestEntry, "ManifestEntry"> {
    using E = commands::project::trash_manifest::ManifestEntry;
    static constexpr auto fields = std::tuple{
        field<"original_path">(&E::original_path),
        field<"quarantined_path">(&E::quarantined_path),
    };
};

template <>
struct Codec<commands::project::trash_manifest::TrashManifest>
    : Record<commands::project::trash_manifest::TrashManifest, "TrashManifest"> {
    using M = commands::project::trash_manifest::TrashManifest;
    static constexpr auto fields = std::tuple{
        field<"schema_version">(&M::schema_version), field<"operation_id">(&M::operation_id),
        field<"project_root">(&M::project_root),     field<"entries">(&M::entries),
        field<"state">(&M::state),                   field<"created_at">(&M::created_at),
        field<"expires_at">(&M::expires_at),
    };
};

}  // namespace tavik::json

// Compiled once, in trash_manifest.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::trash_manifest::ManifestEntry);
TAVIK_JSON_EXTERN(tavik::commands::project::trash_manifest::TrashManifest);
