#include "state/local_project_repository/catalog_helpers.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "base/error.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;

bool path_present(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

sqlite::Result<fs::path> normalize_existing_path(const fs::path& path) {
    if (!path.is_absolute()) {
        return std::unexpected(repository_error::InvalidLocation{"path must be absolute: " + path.string()});
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::unexpected(repository_error::InvalidLocation{path.string() + ": " + os_error_text(errno)});
    }
    std::string text(resolved);
    std::free(resolved);
    if (utils::lossy_utf8(text) != text) {
        return std::unexpected(repository_error::InvalidLocation{
            "path is not valid Unicode and cannot be synchronized: " + utils::lossy_utf8(text)});
    }
    return fs::path(text);
}

std::string time_text(const json::UtcDateTime& time) {
    std::string out;
    json::detail::append_rfc3339(out, time);
    if (!out.empty() && out.back() == 'Z') {
        out.pop_back();
        out += "+00:00";
    }
    return out;
}

sqlite::Result<json::UtcDateTime> time_from_text(std::string_view text, int column) {
    std::string why;
    if (auto t = json::detail::parse_rfc3339(text, why)) return *t;
    return std::unexpected(sqlite::conversion_failure(column, why));
}

sqlite::Result<types::project_model::ProjectRecord> project_record_from_row(const sqlite::Statement& row, int first) {
    types::project_model::ProjectRecord record;
    auto id = types::project_model::ProjectId::parse(row.text(first));
    if (!id) return std::unexpected(sqlite::conversion_failure(first, id.error()));
    record.id = *id;
    record.display_name = row.text(first + 1);
    auto created = time_from_text(row.text(first + 2), first + 2);
    if (!created) return std::unexpected(created.error());
    record.created_at = *created;
    auto modified = time_from_text(row.text(first + 3), first + 3);
    if (!modified) return std::unexpected(modified.error());
    record.modified_at = *modified;
    if (!row.is_null(first + 4)) {
        auto opened = time_from_text(row.text(first + 4), first + 4);
        if (!opened) return std::unexpected(opened.error());
        record.last_opened_at = *opened;
    }
    return record;
}

namespace {
bool blank(std::string_view text) { return types::caption::trim_unicode_space(text).empty(); }
RepositoryError blank_team() {
    return repository_error::InvalidOperation{"team-owned project requires a non-empty team id"};
}
}  // namespace

sqlite::Result<CatalogProjectOwnership> catalog_ownership_from_parts(std::string_view kind,
                                                                     const std::optional<std::string>& team_id) {
    if (kind == "personal" && !team_id) return CatalogProjectOwnership::personal();
    if (kind == "unknown" && !team_id) return CatalogProjectOwnership::unknown();
    if (kind == "team" && team_id && !blank(*team_id)) return CatalogProjectOwnership::team(*team_id);
    return std::unexpected(sqlite::conversion_failure(6, "project catalog has an invalid ownership record"));
}

sqlite::Result<std::optional<CatalogProjectOwnership>> project_ownership(const sqlite::Connection& c,
                                                                         const types::project_model::ProjectId& id) {
    auto stmt = c.prepare("SELECT ownership_kind, owner_team_id FROM projects WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(id.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CatalogProjectOwnership>();
    auto ownership = catalog_ownership_from_parts(stmt->text(0), stmt->optional_text(1));
    if (!ownership) return std::unexpected(ownership.error());
    return std::optional<CatalogProjectOwnership>(*ownership);
}

sqlite::Result<> write_project_ownership(const sqlite::Connection& c, const types::project_model::ProjectId& id,
                                         const CatalogProjectOwnership& ownership) {
    const auto* team = ownership.team();
    if (team != nullptr && blank(team->team_id)) return std::unexpected(blank_team());
    std::string_view kind = team != nullptr ? "team"
                            : std::holds_alternative<ownership::Personal>(ownership.value) ? "personal"
                                                                                            : "unknown";
    std::optional<std::string> team_id;
    if (team != nullptr) team_id = team->team_id;
    return c.execute("UPDATE projects SET ownership_kind = ?1, owner_team_id = ?2 WHERE id = ?3", kind, team_id,
                     id.to_string());
}

sqlite::Result<> validate_ownership_transition(const CatalogProjectOwnership& existing,
                                               const CatalogProjectOwnership& requested) {
    if (const auto* team = requested.team(); team != nullptr && blank(team->team_id)) {
        return std::unexpected(blank_team());
    }
    if (existing.value.index() == requested.value.index()) {
        if (existing == requested) return {};
    } else if (std::holds_alternative<ownership::Unknown>(existing.value)) {
        return {};
    }
    return std::unexpected(repository_error::OwnershipConflict{existing, requested});
}

}  // namespace tavik::state::local_project_repository
