#include "state/local_project_repository/commit_projection.hpp"

#include "state/local_project_repository/asset_guard.hpp"
#include "state/local_project_repository/catalog_helpers.hpp"
#include "utils/log.hpp"

namespace tavik::state::local_project_repository {

namespace {

constexpr std::string_view log_target = "tavik_app_lib::state::local_project_repository";

RepositoryResult<> project_bindings(const sqlite::Connection& c, const std::vector<ProjectPathBinding>& bindings,
                                    std::string_view project_id) {
    // Published files are bound by their own writer, never by a commit.
    if (auto r = c.execute(
            "DELETE FROM project_path_bindings WHERE project_id = ?1 AND binding_key NOT LIKE 'published-file:%'",
            project_id);
        !r) {
        return r;
    }
    for (const auto& b : bindings) {
        if (auto r = c.execute(
                "INSERT INTO project_path_bindings(project_id, binding_key, locator, kind) VALUES (?1, ?2, ?3, ?4)",
                project_id, b.key, b.locator, b.kind);
            !r) {
            return r;
        }
    }
    return {};
}

RepositoryResult<> project_assets(const sqlite::Connection& c, const AssetProjection& projection,
                                  const nlohmann::json& state, std::string_view project_id,
                                  std::string_view commit_time) {
    if (projection.mode == AssetProjectionMode::Replace) {
        // A replacement that forgets media the state still uses keeps them:
        // deleting them would leave the timeline pointing at nothing.
        auto keep = asset_guard::referenced_asset_ids(state);
        std::int64_t missing = 0;
        asset_guard::AssetIdSet projected;
        for (const auto& a : projection.assets) projected.insert(a.asset_id.to_string());
        for (const auto& id : keep) missing += projected.contains(id) ? 0 : 1;
        if (missing > 0) {
            log::warn(log_target, "asset projection omitted assets the Timeline still uses; kept them",
                      {{"project_id", std::string(project_id)}, {"missing", std::to_string(missing)}});
        }
        keep.merge(projected);
        if (auto r = asset_guard::delete_assets_except(c, project_id, keep); !r) return std::unexpected(r.error());
    }
    for (const auto& asset : projection.assets) {
        auto metadata = compact_json(asset.metadata);
        if (!metadata) return std::unexpected(metadata.error());
        const auto id = asset.asset_id.to_string();
        if (auto r = c.execute("INSERT INTO assets(id, project_id, metadata_json) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT(id, project_id) DO UPDATE SET metadata_json = excluded.metadata_json",
                               id, project_id, *metadata);
            !r) {
            return r;
        }
        if (auto r = c.execute("DELETE FROM asset_locations WHERE asset_id = ?1 AND project_id = ?2", id, project_id);
            !r) {
            return r;
        }
        for (const auto& l : asset.locations) {
            if (auto r = c.execute(
                    "INSERT INTO asset_locations(asset_id, project_id, locator, kind, availability, last_seen_at, "
                    "storage_root, relative_path, file_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    id, project_id, l.locator, l.kind, l.availability, commit_time, l.storage_root, l.relative_path,
                    l.file_key);
                !r) {
                return r;
            }
        }
    }
    return {};
}

}  // namespace

RepositoryResult<> apply_atomic_projections(const sqlite::Connection& c, const CommitDocumentRequest& request,
                                            std::string_view project_id, std::string_view commit_time) {
    if (request.path_bindings) {
        if (auto r = project_bindings(c, *request.path_bindings, project_id); !r) return r;
    }
    if (request.assets) {
        if (auto r = project_assets(c, *request.assets, request.snapshot, project_id, commit_time); !r) return r;
    }
    if (request.project_metadata) {
        if (auto r = c.execute("UPDATE projects SET display_name = ?1, modified_at = ?2 WHERE id = ?3",
                               request.project_metadata->display_name,
                               time_text(request.project_metadata->modified_at), project_id);
            !r) {
            return r;
        }
        if (c.changes() != 1) {
            return std::unexpected(repository_error::Integrity{"document revision has no owning project record"});
        }
    }
    return {};
}

}  // namespace tavik::state::local_project_repository
