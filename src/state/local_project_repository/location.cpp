#include "state/local_project_repository/location.hpp"

#include "state/local_project_repository/catalog_helpers.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;
namespace lr = location_registration;
using types::project_model::ProjectId;

sqlite::Result<> ensure_path_unclaimed(const sqlite::Connection& c, const ProjectId& project_id, const fs::path& path) {
    auto stmt = c.prepare("SELECT project_id FROM project_locations WHERE path = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(path.string()); !b) return b;
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto owner = ProjectId::parse(stmt->text(0));
    if (!owner) return std::unexpected(repository_error::InvalidId{owner.error()});
    if (*owner != project_id) {
        return std::unexpected(repository_error::PathAlreadyRegistered{*owner, path.string()});
    }
    return {};
}

sqlite::Result<LocationRegistration> check_project_location(const sqlite::Connection& c, const ProjectId& project_id,
                                                            const fs::path& path) {
    if (auto claimed = ensure_path_unclaimed(c, project_id, path); !claimed) return std::unexpected(claimed.error());
    auto stmt = c.prepare("SELECT path FROM project_locations WHERE project_id = ?1 AND kind = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project_id.to_string(), workspace_location_kind); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return lr::Created{};
    const fs::path stored = stmt->text(0);
    if (stored.compare(path) == 0) return lr::Unchanged{};
    std::error_code ec;
    auto canonical = fs::canonical(stored, ec);
    if (!ec && canonical.compare(path) == 0) return lr::Unchanged{};
    if (path_present(stored)) return lr::Conflict{stored};
    return lr::RelocationRequired{stored};
}

}  // namespace tavik::state::local_project_repository
