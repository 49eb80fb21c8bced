#pragma once
// The portable timeline document: a synced project's timeline, media bin and
// settings without anything that only holds on this machine, the form the
// peers exchange and hash to agree.
//
//   {"version": 2,
//    "mediaBin": {"folders": [...], "items": [{..., "mediaKey": "footage/a.mov"}]},
//    "timeline": {"version": 1, "project_settings": ..., "sequences": [...],
//                 "active_sequence_id": null}}
//
// Media files are named by project-relative keys, LUT files by
// "${WORKSPACE}/" references, and device-local settings (bin layout on disk,
// scratch disk, colour configuration, caption sources, the active sequence)
// are left out. `document_hash` is the one content hash that every sync step
// compares: the catalogue's `state_content_hash` (BLAKE3 over the canonical
// compact text).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_timeline_document {

inline constexpr std::int64_t kPortableDocumentVersion = 2;

// One media file a received document names that this machine lacks.
struct MediaPlacement {
    std::string media_key;
    std::filesystem::path local_path;  // the project root joined with the key
    utils::Uuid media_item_id;

    friend bool operator==(const MediaPlacement&, const MediaPlacement&) = default;
};

Result<nlohmann::json> portable_timeline_document(const types::ProjectState& project);

// Installs `document` into `project` (sequences, settings, items, folders);
// on any failure the project is left exactly as it was. Keys are resolved
// under `root`; the files still to fetch come back as placements.
Result<std::vector<MediaPlacement>> apply_portable_timeline_document(types::ProjectState& project,
                                                                     const nlohmann::json& document,
                                                                     const std::filesystem::path& root);

// 64 lower-case hexadecimal characters; Serialization when the value has no
// canonical text (a number that is not finite).
Result<std::string> document_hash(const nlohmann::json& document);

// One key per media item, in project order.
std::vector<std::string> media_keys(const types::ProjectState& project);
std::optional<std::string> relative_key(const std::filesystem::path& path, const std::filesystem::path& root);
bool is_portable_key(std::string_view text);
std::string portable_file_name(std::string_view name);
Result<nlohmann::json> portable_item(const types::MediaItem& item, const std::string& key);
bool is_empty_document(const nlohmann::json& document);
bool local_adds_to_remote(const nlohmann::json& local, const nlohmann::json& remote);
std::set<std::string> document_media_keys(const nlohmann::json& document);

}  // namespace tavik::commands::project::project_sync_timeline_document
