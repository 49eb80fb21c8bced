// The project catalogue operations of the repository.

#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/location.hpp"
#include "state/local_project_repository/mod.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;
namespace lr = location_registration;
using sqlite::Connection;
using types::project_model::ProjectId;
using types::project_model::ProjectRecord;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

Result<std::optional<std::string>> stored_workspace(const Connection& c, const ProjectId& id) {
    auto stmt = c.prepare("SELECT path FROM project_locations WHERE project_id = ?1 AND kind = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(id.to_string(), workspace_location_kind); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->text(0));
}

Result<> delete_project_row(const Connection& c, const ProjectId& id) {
    if (auto r = c.execute("DELETE FROM projects WHERE id = ?1", id.to_string()); !r) return r;
    if (c.changes() == 0) {
        return std::unexpected(repository_error::InvalidOperation{"no catalog project " + id.to_string() + " to forget"});
    }
    return {};
}

}  // namespace

RepositoryResult<LocationRegistration> SqliteProjectRepository::check_project_location(const ProjectId& project_id,
                                                                                       const fs::path& path) {
    auto normalized = normalize_existing_path(path);
    if (!normalized) return std::unexpected(normalized.error());
    return with_connection([&](const Connection& c) {
        return local_project_repository::check_project_location(c, project_id, *normalized);
    });
}

RepositoryResult<LocationRegistration> SqliteProjectRepository::register_project(const ProjectRecord& record,
                                                                                 const fs::path& path) {
    auto normalized = normalize_existing_path(path);
    if (!normalized) return std::unexpected(normalized.error());
    return with_connection([&](const Connection& c) -> Result<LocationRegistration> {
        // A verdict that writes nothing still ends the transaction by a
        // rollback, so it travels out of the body as a value of its own.
        std::optional<LocationRegistration> refused;
        auto out = sqlite::in_transaction(c, "BEGIN IMMEDIATE", [&]() -> Result<LocationRegistration> {
            auto verdict = local_project_repository::check_project_location(c, record.id, *normalized);
            if (!verdict) return verdict;
            if (std::holds_alternative<lr::RelocationRequired>(*verdict) ||
                std::holds_alternative<lr::Conflict>(*verdict)) {
                refused = *verdict;
                return std::unexpected(RepositoryError(repository_error::Integrity{"refused"}));
            }
            std::optional<std::string> opened;
            if (record.last_opened_at) opened = time_text(*record.last_opened_at);
            if (auto r = c.execute(
                    "INSERT INTO projects(id, display_name, created_at, modified_at, last_opened_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
                    "modified_at = excluded.modified_at, last_opened_at = excluded.last_opened_at",
                    record.id.to_string(), record.display_name, time_text(record.created_at),
                    time_text(record.modified_at), opened);
                !r) {
                return std::unexpected(r.error());
            }
            const auto now = sqlite::now_text();
            if (std::holds_alternative<lr::Created>(*verdict)) {
                if (auto r = c.execute("INSERT INTO project_locations(project_id, kind, path, last_seen_at) "
                                       "VALUES (?1, ?2, ?3, ?4)",
                                       record.id.to_string(), workspace_location_kind, normalized->string(), now);
                    !r) {
                    return std::unexpected(r.error());
                }
            } else if (auto r = c.execute("UPDATE project_locations SET path = ?1, last_seen_at = ?2 "
                                          "WHERE project_id = ?3 AND kind = ?4",
                                          normalized->string(), now, record.id.to_string(), workspace_location_kind);
                       !r) {
                return std::unexpected(r.error());
            }
            return verdict;
        });
        if (refused) return *refused;
        return out;
    });
}

RepositoryResult<std::optional<fs::path>> SqliteProjectRepository::resolve_project_location(
    const ProjectId& project_id) {
    return with_connection([&](const Connection& c) -> Result<std::optional<fs::path>> {
        auto stored = stored_workspace(c, project_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return std::optional<fs::path>();
        return std::optional<fs::path>(fs::path(**stored));
    });
}

RepositoryResult<std::optional<ProjectRecord>> SqliteProjectRepository::get_project(const ProjectId& project_id) {
    return with_connection([&](const Connection& c) -> Result<std::optional<ProjectRecord>> {
        auto stmt = c.prepare(
            "SELECT id, display_name, created_at, modified_at, last_opened_at FROM projects WHERE id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<ProjectRecord>();
        auto record = project_record_from_row(*stmt);
        if (!record) return std::unexpected(record.error());
        return std::optional<ProjectRecord>(std::move(*record));
    });
}

RepositoryResult<std::vector<ProjectRecord>> SqliteProjectRepository::list_projects() {
    return with_connection([&](const Connection& c) -> Result<std::vector<ProjectRecord>> {
        auto stmt = c.prepare("SELECT id, display_name, created_at, modified_at, last_opened_at FROM projects "
                              "ORDER BY COALESCE(last_opened_at, modified_at) DESC");
        if (!stmt) return std::unexpected(stmt.error());
        std::vector<ProjectRecord> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            auto record = project_record_from_row(*stmt);
            if (!record) return std::unexpected(record.error());
            out.push_back(std::move(*record));
        }
    });
}

RepositoryResult<std::vector<ProjectCatalogEntry>> SqliteProjectRepository::list_project_entries() {
    return with_connection([&](const Connection& c) -> Result<std::vector<ProjectCatalogEntry>> {
        auto stmt = c.prepare(
            "SELECT p.id, p.display_name, p.created_at, p.modified_at, p.last_opened_at, l.path, p.ownership_kind, "
            "p.owner_team_id FROM projects p JOIN project_locations l ON l.project_id = p.id WHERE l.kind = ?1 "
            "ORDER BY COALESCE(p.last_opened_at, p.modified_at) DESC");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(workspace_location_kind); !b) return std::unexpected(b.error());
        std::vector<ProjectCatalogEntry> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            auto record = project_record_from_row(*stmt);
            if (!record) return std::unexpected(record.error());
            auto ownership = catalog_ownership_from_parts(stmt->text(6), stmt->optional_text(7));
            if (!ownership) return std::unexpected(ownership.error());
            fs::path path = stmt->text(5);
            const bool available = path_present(path);
            out.push_back({std::move(*record), std::move(path), available, std::move(*ownership)});
        }
    });
}

RepositoryResult<> SqliteProjectRepository::classify_project_ownership(const ProjectId& project_id,
                                                                       const CatalogProjectOwnership& expected,
                                                                       const CatalogProjectOwnership& requested) {
    return write([&](const Connection& c) -> Result<> {
        auto stored = project_ownership(c, project_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) {
            return std::unexpected(repository_error::InvalidOperation{
                "cannot classify ownership for unregistered project " + project_id.to_string()});
        }
        if (**stored != expected) return std::unexpected(repository_error::OwnershipConflict{**stored, requested});
        if (auto r = validate_ownership_transition(**stored, requested); !r) return r;
        return write_project_ownership(c, project_id, requested);
    });
}

RepositoryResult<std::vector<ProjectPathBinding>> SqliteProjectRepository::load_project_path_bindings(
    const ProjectId& project_id) {
    return with_connection([&](const Connection& c) -> Result<std::vector<ProjectPathBinding>> {
        auto stmt = c.prepare("SELECT binding_key, locator, kind FROM project_path_bindings WHERE project_id = ?1 "
                              "ORDER BY binding_key");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
        std::vector<ProjectPathBinding> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            out.push_back({stmt->text(0), stmt->text(1), stmt->text(2)});
        }
    });
}

RepositoryResult<> SqliteProjectRepository::upsert_project_path_binding(const ProjectId& project_id,
                                                                        const ProjectPathBinding& binding) {
    using types::caption::trim_unicode_space;
    if (trim_unicode_space(binding.key).empty() || trim_unicode_space(binding.locator).empty() ||
        trim_unicode_space(binding.kind).empty()) {
        return std::unexpected(repository_error::InvalidOperation{"project path binding fields must be non-blank"});
    }
    return write([&](const Connection& c) {
        return c.execute("INSERT INTO project_path_bindings(project_id, binding_key, locator, kind) "
                         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(project_id, binding_key) DO UPDATE SET "
                         "locator = excluded.locator, kind = excluded.kind",
                         project_id.to_string(), binding.key, binding.locator, binding.kind);
    });
}

RepositoryResult<> SqliteProjectRepository::forget_project(const ProjectId& project_id) {
    return with_connection([&](const Connection& c) { return delete_project_row(c, project_id); });
}

RepositoryResult<> SqliteProjectRepository::set_project_display_name(const ProjectId& project_id,
                                                                     const std::string& name) {
    return with_connection([&](const Connection& c) -> Result<> {
        if (auto r = c.execute("UPDATE projects SET display_name = ?1, modified_at = ?2 WHERE id = ?3", name,
                               sqlite::now_text(), project_id.to_string());
            !r) {
            return r;
        }
        if (c.changes() == 0) {
            return std::unexpected(
                repository_error::InvalidOperation{"no catalog project " + project_id.to_string() + " to rename"});
        }
        return {};
    });
}

RepositoryResult<LocationRegistration> SqliteProjectRepository::relocate_project(const ProjectId& project_id,
                                                                                 const fs::path& expected_previous_path,
                                                                                 const fs::path& new_path) {
    auto normalized = normalize_existing_path(new_path);
    if (!normalized) return std::unexpected(normalized.error());
    return write([&](const Connection& c) -> Result<LocationRegistration> {
        auto stored = stored_workspace(c, project_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return std::unexpected(sqlite::no_rows());
        const fs::path previous = **stored;
        if (previous.compare(expected_previous_path) != 0) {
            return std::unexpected(
                repository_error::InvalidOperation{"project location changed before relocation confirmation"});
        }
        if (auto r = ensure_path_unclaimed(c, project_id, *normalized); !r) return std::unexpected(r.error());
        if (auto r = c.execute("UPDATE project_locations SET path = ?1, last_seen_at = ?2 "
                               "WHERE project_id = ?3 AND kind = ?4",
                               normalized->string(), sqlite::now_text(), project_id.to_string(),
                               workspace_location_kind);
            !r) {
            return std::unexpected(r.error());
        }
        return LocationRegistration(lr::Moved{previous});
    });
}

RepositoryResult<> SqliteProjectRepository::forget_missing_project(const ProjectId& project_id) {
    return write([&](const Connection& c) -> Result<> {
        auto stored = stored_workspace(c, project_id);
        if (!stored) return std::unexpected(stored.error());
        if (*stored && path_present(**stored)) {
            return std::unexpected(repository_error::InvalidOperation{
                "project folder still exists and must be opened or deleted instead: " + **stored});
        }
        return delete_project_row(c, project_id);
    });
}

RepositoryResult<bool> SqliteProjectRepository::path_is_registered(const fs::path& path) {
    const auto text = utils::lossy_utf8(path.string());
    return with_connection([&](const Connection& c) -> Result<bool> {
        auto stmt = c.prepare("SELECT 1 FROM project_locations WHERE path = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(text); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        return *row;
    });
}

}  // namespace tavik::state::local_project_repository
