#pragma once
// The media catalogue of a project: which volume each of its media files
// lies on, where on that volume, and whether it was there when last looked
// for. Rebuilt from the project's file-system asset locations by observing
// the file system, without holding the connection while the drives answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/local_project_repository/mod.hpp"
#include "utils/json/json.hpp"

namespace tavik::media_catalog {
class Probe;
}

namespace tavik::state::local_project_repository {

// One listed file, as the page shows it.
struct MediaCatalogEntry {
    std::string media_id;
    std::string display_name;
    std::string relative_path;
    std::string state;  // "online", "offline", "missing" or "unlinked"
    std::optional<std::string> volume_label;
    std::optional<std::string> mount_path;  // remembered on this machine

    friend bool operator==(const MediaCatalogEntry&, const MediaCatalogEntry&) = default;
};

// Observes the project's file-system locations through the operating system
// and writes one file row per observed location, in one transaction. The
// count of file rows written; 0 (and no transaction) when nothing could be
// observed. Nothing is deleted.
RepositoryResult<std::uint64_t> refresh_media_catalog(SqliteProjectRepository& repository,
                                                      const types::project_model::ProjectId& project_id);
// The same with another probe.
RepositoryResult<std::uint64_t> refresh_media_catalog(SqliteProjectRepository& repository,
                                                      const types::project_model::ProjectId& project_id,
                                                      const media_catalog::Probe& probe);

// The project's file rows by display name, then media id.
RepositoryResult<std::vector<MediaCatalogEntry>> media_catalog_entries(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project_id);

// The body the status command runs on the blocking pool: a refresh, then,
// only when it succeeded, the list.
RepositoryResult<std::vector<MediaCatalogEntry>> media_catalog_status_task(
    const std::shared_ptr<SqliteProjectRepository>& repository, const types::project_model::ProjectId& project_id);

}  // namespace tavik::state::local_project_repository

template <>
struct tavik::json::Codec<tavik::state::local_project_repository::MediaCatalogEntry>
    : tavik::json::Record<tavik::state::local_project_repository::MediaCatalogEntry, "MediaCatalogEntry"> {
    using E = tavik::state::local_project_repository::MediaCatalogEntry;
    static constexpr auto fields = std::tuple{
        field<"mediaId">(&E::media_id),
        field<"displayName">(&E::display_name),
        field<"relativePath">(&E::relative_path),
        field<"state">(&E::state),
        field<"volumeLabel">(&E::volume_label),
        field<"mountPath">(&E::mount_path),
    };
};

// Compiled once, in media_catalog.cpp.
TAVIK_JSON_EXTERN(tavik::state::local_project_repository::MediaCatalogEntry);
