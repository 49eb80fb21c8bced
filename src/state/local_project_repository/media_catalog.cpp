#include "state/local_project_repository/media_catalog.hpp"
#include "utils/json/value.hpp"

#include <sqlite3.h>

#include "media_catalog/observer.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;
using sqlite::Connection;
using types::project_model::ProjectId;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

struct ObserverInputs {
    std::vector<std::pair<std::string, fs::path>> locations;
    std::vector<media_catalog::KnownMount> mounts;
};

Result<ObserverInputs> media_catalog_inputs(const Connection& c, const ProjectId& project_id) {
    ObserverInputs inputs;
    auto locations = c.prepare(
        "SELECT asset_id, locator FROM asset_locations WHERE project_id = ?1 AND kind = 'filesystem' "
        "ORDER BY asset_id, locator");
    if (!locations) return std::unexpected(locations.error());
    if (auto b = locations->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
    for (;;) {
        auto row = locations->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        inputs.locations.emplace_back(locations->text(0), fs::path(locations->text(1)));
    }
    auto mounts = c.prepare("SELECT portable_key, mount_path FROM media_volume_mounts");
    if (!mounts) return std::unexpected(mounts.error());
    for (;;) {
        auto row = mounts->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        inputs.mounts.push_back({mounts->text(0), fs::path(mounts->text(1))});
    }
    return inputs;
}

Result<> write_volume(const Connection& c, const ProjectId& project_id, const media_catalog::ObservedFile& file,
                      const std::string& now) {
    std::optional<std::string> label;
    if (file.volume.mount_path) label = media_catalog::volume::display_label(*file.volume.mount_path);
    return c.execute(
        "INSERT INTO media_volumes(volume_id, project_id, kind, portable_key, label, fs_kind, created_at, "
        "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) ON CONFLICT(volume_id, project_id) DO UPDATE SET "
        "kind = excluded.kind, fs_kind = COALESCE(excluded.fs_kind, media_volumes.fs_kind), "
        "label = COALESCE(excluded.label, media_volumes.label), revision = media_volumes.revision + 1, "
        "updated_at = excluded.updated_at",
        file.path.volume_id, project_id.to_string(), file.volume.kind, file.volume.portable_key, label,
        file.volume.fs_kind, now);
}

Result<> write_mount(const Connection& c, const media_catalog::ObservedFile& file, const std::string& now) {
    if (file.volume.mount_path) {
        // A mount path the user mapped by hand stays as mapped.
        return c.execute(
            "INSERT INTO media_volume_mounts(portable_key, mount_path, state, probed_at, last_online_at) "
            "VALUES(?1, ?2, 'online', ?3, ?3) ON CONFLICT(portable_key) DO UPDATE SET mount_path = CASE WHEN "
            "media_volume_mounts.mapped_by_user = 1 THEN media_volume_mounts.mount_path ELSE excluded.mount_path "
            "END, state = 'online', probed_at = excluded.probed_at, last_online_at = excluded.last_online_at",
            file.volume.portable_key, utils::lossy_utf8(file.volume.mount_path->native()), now);
    }
    return c.execute("UPDATE media_volume_mounts SET state = 'offline', probed_at = ?2 WHERE portable_key = ?1",
                     file.volume.portable_key, now);
}

Result<> write_file(const Connection& c, const ProjectId& project_id, const media_catalog::ObservedFile& file,
                    const std::string& now) {
    return c.execute(
        "INSERT INTO media_files(media_id, project_id, volume_id, relative_path, path_fold, display_name, "
        "size_bytes, mtime_unix, state, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?10) ON CONFLICT(media_id, project_id) DO UPDATE SET volume_id = excluded.volume_id, relative_path = "
        "excluded.relative_path, path_fold = excluded.path_fold, display_name = excluded.display_name, "
        "size_bytes = COALESCE(excluded.size_bytes, media_files.size_bytes), mtime_unix = "
        "COALESCE(excluded.mtime_unix, media_files.mtime_unix), state = excluded.state, revision = "
        "media_files.revision + 1, updated_at = excluded.updated_at",
        file.media_id, project_id.to_string(), file.path.volume_id, file.path.relative_path,
        media_catalog::fold_path(file.path.relative_path), file.display_name, file.size_bytes, file.mtime_unix,
        std::string(media_catalog::text(file.state)), now);
}

bool constraint_violation(const RepositoryError& error) {
    const auto* engine = error.as<repository_error::Sqlite>();
    return engine != nullptr && engine->code == SQLITE_CONSTRAINT;
}

}  // namespace

RepositoryResult<std::uint64_t> refresh_media_catalog(SqliteProjectRepository& repository,
                                                      const ProjectId& project_id) {
    return refresh_media_catalog(repository, project_id, media_catalog::OsProbe());
}

RepositoryResult<std::uint64_t> refresh_media_catalog(SqliteProjectRepository& repository,
                                                      const ProjectId& project_id,
                                                      const media_catalog::Probe& probe) {
    auto inputs = repository.with_connection(
        [&](const Connection& c) { return media_catalog_inputs(c, project_id); });
    if (!inputs) return std::unexpected(inputs.error());

    // Drives may be slow to answer (or asleep): observed without the lock.
    const auto observed = media_catalog::observer::observe(inputs->locations, inputs->mounts, probe);
    if (observed.empty()) return 0u;

    const auto now = sqlite::now_text();
    return repository.write([&](const Connection& c) -> Result<std::uint64_t> {
        std::uint64_t written = 0;
        for (const auto& file : observed) {
            if (auto r = write_volume(c, project_id, file, now); !r) return std::unexpected(r.error());
            if (auto r = write_mount(c, file, now); !r) return std::unexpected(r.error());
            if (auto r = write_file(c, project_id, file, now); !r) {
                // Another media row already holds this volume and path: this
                // one is left out, the rest are still written.
                if (constraint_violation(r.error())) continue;
                return std::unexpected(r.error());
            }
            written += static_cast<std::uint64_t>(c.changes());
        }
        return written;
    });
}

RepositoryResult<std::vector<MediaCatalogEntry>> media_catalog_entries(SqliteProjectRepository& repository,
                                                                       const ProjectId& project_id) {
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<MediaCatalogEntry>> {
        auto stmt = c.prepare(
            "SELECT f.media_id, f.display_name, f.relative_path, f.state, v.label, m.mount_path FROM media_files f "
            "JOIN media_volumes v ON v.volume_id = f.volume_id AND v.project_id = f.project_id LEFT JOIN "
            "media_volume_mounts m ON m.portable_key = v.portable_key WHERE f.project_id = ?1 ORDER BY "
            "f.display_name, f.media_id");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
        std::vector<MediaCatalogEntry> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            out.push_back({stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->optional_text(4),
                           stmt->optional_text(5)});
        }
    });
}

RepositoryResult<std::vector<MediaCatalogEntry>> media_catalog_status_task(
    const std::shared_ptr<SqliteProjectRepository>& repository, const ProjectId& project_id) {
    if (auto refreshed = refresh_media_catalog(*repository, project_id); !refreshed) {
        return std::unexpected(refreshed.error());
    }
    return media_catalog_entries(*repository, project_id);
}

}  // namespace tavik::state::local_project_repository

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::state::local_project_repository::MediaCatalogEntry);
