#include "state/local_project_repository/asset_library.hpp"
#include "utils/json/value.hpp"

#include <array>
#include <map>
#include <string_view>

#include "state/local_project_repository/repository_support.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::AssetId;
using types::project_model::ProjectId;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

struct SystemFolder {
    std::string_view key;
    std::string_view name;
};

// In listing order.
constexpr std::array<SystemFolder, 5> system_folders{{
    {"prompts", "Prompts"},
    {"characters", "Characters"},
    {"locations", "Environments"},
    {"props", "Props"},
    {"keyframes", "Shot Library"},
}};

RepositoryError library_rule(std::string_view text) { return repository_error::InvalidOperation{std::string(text)}; }

constexpr std::string_view roots_fixed = "asset library root folders are fixed by the product";
constexpr std::string_view folder_absent = "asset library folder is absent from this Project";

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

Result<std::string> validated_name(const std::string& name) {
    const auto trimmed = utils::trim_unicode_space(name);
    if (trimmed.empty()) return std::unexpected(library_rule("asset library folder name must not be blank"));
    if (scalar_count(trimmed) > asset_library_folder_name_limit) {
        return std::unexpected(library_rule("asset library folder name must be at most 120 characters"));
    }
    return std::string(trimmed);
}

Result<std::optional<utils::Uuid>> optional_uuid_column(const sqlite::Statement& row, int column) {
    if (row.is_null(column)) return std::optional<utils::Uuid>();
    auto id = uuid_column(row, column);
    if (!id) return std::unexpected(id.error());
    return std::optional<utils::Uuid>(*id);
}

// Columns id, parent_id, name, system_key.
Result<AssetLibraryFolder> folder_from_row(const sqlite::Statement& row, const ProjectId& project_id) {
    auto id = uuid_column(row, 0);
    if (!id) return std::unexpected(id.error());
    auto parent = optional_uuid_column(row, 1);
    if (!parent) return std::unexpected(parent.error());
    return AssetLibraryFolder{*id, project_id, *parent, row.text(2), row.optional_text(3)};
}

Result<std::optional<AssetLibraryFolder>> read_folder(const Connection& c, const ProjectId& project_id,
                                                      const utils::Uuid& folder_id) {
    auto stmt = c.prepare(
        "SELECT id, parent_id, name, system_key FROM asset_library_folders WHERE id = ?1 AND project_id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(folder_id.to_string(), project_id.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<AssetLibraryFolder>();
    auto folder = folder_from_row(*stmt, project_id);
    if (!folder) return std::unexpected(folder.error());
    return std::optional<AssetLibraryFolder>(std::move(*folder));
}

Result<bool> folder_exists(const Connection& c, const ProjectId& project_id, const utils::Uuid& folder_id) {
    auto n = c.query_int64("SELECT EXISTS(SELECT 1 FROM asset_library_folders WHERE id = ?1 AND project_id = ?2)",
                           folder_id.to_string(), project_id.to_string());
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

// An existing user folder; roots and absent folders are refused.
Result<AssetLibraryFolder> user_folder(const Connection& c, const ProjectId& project_id,
                                       const utils::Uuid& folder_id) {
    auto folder = read_folder(c, project_id, folder_id);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return std::unexpected(library_rule(folder_absent));
    if (!(*folder)->parent_id) return std::unexpected(library_rule(roots_fixed));
    return std::move(**folder);
}

Result<> file_asset(const Connection& c, const ProjectId& project_id, const AssetId& asset_id,
                    const utils::Uuid& folder_id, const std::string& now) {
    // An upsert, so an asset that moves keeps its library name.
    return c.execute(
        "INSERT INTO asset_library_placements(project_id, asset_id, folder_id, updated_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(project_id, asset_id) DO UPDATE SET folder_id = excluded.folder_id, updated_at = "
        "excluded.updated_at",
        project_id.to_string(), asset_id.to_string(), folder_id.to_string(), now);
}

Result<> ensure_system_folders(const Connection& c, const ProjectId& project_id) {
    const auto now = sqlite::now_text();
    for (const auto& system : system_folders) {
        // A root that already has the key wins over one that only has the
        // name.
        auto found = c.prepare(
            "SELECT id FROM asset_library_folders WHERE project_id = ?1 AND parent_id IS NULL AND (system_key = ?2 "
            "OR lower(name) = lower(?3)) ORDER BY CASE WHEN system_key = ?2 THEN 0 ELSE 1 END LIMIT 1");
        if (!found) return std::unexpected(found.error());
        if (auto b = found->bind_all(project_id.to_string(), system.key, system.name); !b) return b;
        auto row = found->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            const auto id = found->text(0);
            if (auto r = c.execute("UPDATE asset_library_folders SET name = ?1, system_key = ?2, updated_at = ?3 "
                                   "WHERE id = ?4 AND project_id = ?5",
                                   system.name, system.key, now, id, project_id.to_string());
                !r) {
                return r;
            }
        } else if (auto r = c.execute("INSERT INTO asset_library_folders(id, project_id, parent_id, name, "
                                      "system_key, created_at, updated_at) VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?5)",
                                      utils::Uuid::v4().to_string(), project_id.to_string(), system.name,
                                      system.key, now);
                   !r) {
            return r;
        }
    }
    return {};
}

}  // namespace

RepositoryResult<std::vector<AssetLibraryFolder>> list_asset_library_folders(SqliteProjectRepository& repository,
                                                                             const ProjectId& project_id) {
    if (auto r = repository.write([&](const Connection& c) { return ensure_system_folders(c, project_id); }); !r) {
        return std::unexpected(r.error());
    }
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<AssetLibraryFolder>> {
        auto stmt = c.prepare(
            "SELECT id, parent_id, name, system_key FROM asset_library_folders WHERE project_id = ?1 ORDER BY CASE "
            "system_key WHEN 'prompts' THEN 0 WHEN 'characters' THEN 1 WHEN 'locations' THEN 2 WHEN 'props' THEN 3 "
            "WHEN 'keyframes' THEN 4 ELSE 5 END, CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, lower(name), id");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
        std::vector<AssetLibraryFolder> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            auto folder = folder_from_row(*stmt, project_id);
            if (!folder) return std::unexpected(folder.error());
            out.push_back(std::move(*folder));
        }
    });
}

RepositoryResult<AssetLibraryFolder> create_asset_library_folder(SqliteProjectRepository& repository,
                                                                 const ProjectId& project_id,
                                                                 const utils::Uuid& folder_id,
                                                                 const std::optional<utils::Uuid>& parent_id,
                                                                 const std::string& name) {
    auto trimmed = validated_name(name);
    if (!trimmed) return std::unexpected(trimmed.error());
    if (!parent_id) return std::unexpected(library_rule(roots_fixed));
    return repository.write([&](const Connection& c) -> Result<AssetLibraryFolder> {
        auto parent = folder_exists(c, project_id, *parent_id);
        if (!parent) return std::unexpected(parent.error());
        if (!*parent) return std::unexpected(library_rule("asset library parent folder is absent from this Project"));
        const auto now = sqlite::now_text();
        if (auto r = c.execute("INSERT INTO asset_library_folders(id, project_id, parent_id, name, created_at, "
                               "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT(id, project_id) DO NOTHING",
                               folder_id.to_string(), project_id.to_string(), parent_id->to_string(), *trimmed, now);
            !r) {
            return std::unexpected(r.error());
        }
        auto folder = read_folder(c, project_id, folder_id);
        if (!folder) return std::unexpected(folder.error());
        if (!*folder) return std::unexpected(repository_error::Integrity{"created asset library folder is missing"});
        if ((*folder)->parent_id != parent_id || (*folder)->name != *trimmed) {
            return std::unexpected(library_rule("asset library folder ID was retried with different content"));
        }
        return std::move(**folder);
    });
}

RepositoryResult<AssetLibraryFolder> rename_asset_library_folder(SqliteProjectRepository& repository,
                                                                 const ProjectId& project_id,
                                                                 const utils::Uuid& folder_id,
                                                                 const std::string& name) {
    auto trimmed = validated_name(name);
    if (!trimmed) return std::unexpected(trimmed.error());
    return repository.write([&](const Connection& c) -> Result<AssetLibraryFolder> {
        if (auto folder = user_folder(c, project_id, folder_id); !folder) return std::unexpected(folder.error());
        if (auto r = c.execute(
                "UPDATE asset_library_folders SET name = ?1, updated_at = ?2 WHERE id = ?3 AND project_id = ?4",
                *trimmed, sqlite::now_text(), folder_id.to_string(), project_id.to_string());
            !r) {
            return std::unexpected(r.error());
        }
        auto folder = read_folder(c, project_id, folder_id);
        if (!folder) return std::unexpected(folder.error());
        if (!*folder) return std::unexpected(repository_error::Integrity{"renamed asset library folder is missing"});
        return std::move(**folder);
    });
}

RepositoryResult<> delete_asset_library_folder(SqliteProjectRepository& repository, const ProjectId& project_id,
                                               const utils::Uuid& folder_id) {
    return repository.write([&](const Connection& c) -> Result<> {
        auto folder = user_folder(c, project_id, folder_id);
        if (!folder) return std::unexpected(folder.error());
        const auto parent = folder->parent_id->to_string();
        const auto now = sqlite::now_text();
        if (auto r = c.execute("UPDATE asset_library_folders SET parent_id = ?1, updated_at = ?2 WHERE parent_id = "
                               "?3 AND project_id = ?4",
                               parent, now, folder_id.to_string(), project_id.to_string());
            !r) {
            return r;
        }
        if (auto r = c.execute("UPDATE asset_library_placements SET folder_id = ?1, updated_at = ?2 WHERE "
                               "folder_id = ?3 AND project_id = ?4",
                               parent, now, folder_id.to_string(), project_id.to_string());
            !r) {
            return r;
        }
        // A folder that still holds a prompt asset fails here on the prompt's
        // foreign key, and the moves above are rolled back with it.
        return c.execute("DELETE FROM asset_library_folders WHERE id = ?1 AND project_id = ?2", folder_id.to_string(),
                         project_id.to_string());
    });
}

RepositoryResult<> set_asset_library_folder(SqliteProjectRepository& repository, const ProjectId& project_id,
                                            const AssetId& asset_id, const std::optional<utils::Uuid>& folder_id) {
    return repository.write([&](const Connection& c) -> Result<> {
        auto asset = c.query_int64("SELECT EXISTS(SELECT 1 FROM assets WHERE id = ?1 AND project_id = ?2)",
                                   asset_id.to_string(), project_id.to_string());
        if (!asset) return std::unexpected(asset.error());
        if (*asset == 0) return std::unexpected(library_rule("asset is absent from this Project"));
        if (!folder_id) {
            return c.execute("DELETE FROM asset_library_placements WHERE project_id = ?1 AND asset_id = ?2",
                             project_id.to_string(), asset_id.to_string());
        }
        auto folder = folder_exists(c, project_id, *folder_id);
        if (!folder) return std::unexpected(folder.error());
        if (!*folder) return std::unexpected(library_rule(folder_absent));
        return file_asset(c, project_id, asset_id, *folder_id, sqlite::now_text());
    });
}

RepositoryResult<> set_asset_library_display_name(SqliteProjectRepository& repository, const ProjectId& project_id,
                                                  const AssetId& asset_id,
                                                  const std::optional<std::string>& display_name) {
    std::optional<std::string> name;
    if (display_name) {
        const auto trimmed = utils::trim_unicode_space(*display_name);
        if (!trimmed.empty()) name = std::string(trimmed);
    }
    return repository.with_connection([&](const Connection& c) -> Result<> {
        if (auto r = c.execute("UPDATE asset_library_placements SET display_name = ?1, updated_at = ?2 WHERE "
                               "project_id = ?3 AND asset_id = ?4",
                               name, sqlite::now_text(), project_id.to_string(), asset_id.to_string());
            !r) {
            return r;
        }
        if (c.changes() == 0) return std::unexpected(library_rule("asset is not filed in this Project's library"));
        return {};
    });
}

RepositoryResult<> place_asset_library_asset(SqliteProjectRepository& repository, const ProjectId& project_id,
                                             const ProjectAssetSnapshot& asset, const utils::Uuid& folder_id) {
    return repository.write([&](const Connection& c) -> Result<> {
        auto folder = folder_exists(c, project_id, folder_id);
        if (!folder) return std::unexpected(folder.error());
        if (!*folder) return std::unexpected(library_rule(folder_absent));
        // The same row writer as an import: the metadata replaced, the
        // locations replaced in the given order, each seen now.
        std::vector<LegacyImportAsset> row;
        row.push_back(LegacyImportAsset{asset.asset_id.uuid(), asset.metadata, asset.locations});
        if (auto r = legacy_import::insert_assets(c, project_id, row); !r) return r;
        return file_asset(c, project_id, asset.asset_id, folder_id, sqlite::now_text());
    });
}

RepositoryResult<std::vector<AssetLibraryAsset>> load_asset_library_assets(SqliteProjectRepository& repository,
                                                                           const ProjectId& project_id) {
    auto assets = load_project_assets(repository, project_id);
    if (!assets) return std::unexpected(assets.error());
    struct Placement {
        std::string folder_id;
        std::optional<std::string> display_name;
    };
    using Placements = std::map<std::string, Placement, std::less<>>;
    auto placements = repository.with_connection([&](const Connection& c) -> Result<Placements> {
        auto stmt = c.prepare(
            "SELECT asset_id, folder_id, display_name FROM asset_library_placements WHERE project_id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
        Placements out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            out.insert_or_assign(stmt->text(0), Placement{stmt->text(1), stmt->optional_text(2)});
        }
    });
    if (!placements) return std::unexpected(placements.error());
    std::vector<AssetLibraryAsset> out;
    for (auto& asset : *assets) {
        const auto found = placements->find(asset.asset_id.to_string());
        if (found == placements->end()) continue;
        auto folder = utils::Uuid::parse(found->second.folder_id);
        if (!folder) {
            return std::unexpected(repository_error::Integrity{
                "invalid asset library folder ID: " + json::detail::uuid_parse_error(found->second.folder_id)});
        }
        out.push_back({asset.asset_id, *folder, found->second.display_name, std::move(asset.metadata),
                       std::move(asset.locations)});
    }
    return out;
}

RepositoryResult<std::vector<PromptAssetRecord>> list_prompt_assets(SqliteProjectRepository& repository,
                                                                    const ProjectId& project_id) {
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<PromptAssetRecord>> {
        auto stmt = c.prepare(
            "SELECT id, folder_id, name, body, prompt_kind, created_at, updated_at, created_by, source_task_id, "
            "source_media_id FROM prompt_assets WHERE project_id = ?1 ORDER BY updated_at DESC, id");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
        std::vector<PromptAssetRecord> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            auto id = uuid_column(*stmt, 0);
            if (!id) return std::unexpected(id.error());
            auto folder = optional_uuid_column(*stmt, 1);
            if (!folder) return std::unexpected(folder.error());
            out.push_back({*id, *folder, stmt->text(2), stmt->text(3), stmt->text(4), stmt->text(5), stmt->text(6),
                           stmt->optional_text(7), stmt->optional_text(8), stmt->optional_text(9)});
        }
    });
}

}  // namespace tavik::state::local_project_repository

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::state::local_project_repository::AssetLibraryFolder);
TAVIK_JSON_INSTANTIATE(tavik::state::local_project_repository::AssetLibraryAsset);
TAVIK_JSON_INSTANTIATE(tavik::state::local_project_repository::PromptAssetRecord);
