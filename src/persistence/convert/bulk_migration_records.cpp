#include "persistence/convert/bulk_migration_records.hpp"
#include "utils/json/value.hpp"

#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

BulkProjectMigrationReport make_migration_report(std::vector<ProjectMigrationItemResult> results) {
    BulkProjectMigrationReport report;
    for (const auto& item : results) {
        switch (item.status) {
            case ProjectMigrationItemStatus::Imported: ++report.imported; break;
            case ProjectMigrationItemStatus::AlreadyMigrated: ++report.already_migrated; break;
            case ProjectMigrationItemStatus::Failed: ++report.failed; break;
        }
    }
    report.results = std::move(results);
    return report;
}

std::optional<ProjectMigrationKind> standalone_legacy_kind(const fs::path& path) {
    for (const auto& component : path) {
        if (component == ".tavik") return std::nullopt;
    }
    const std::string extension = path.extension().string();
    if (extension == ".tavikproj") return ProjectMigrationKind::LegacyTavikproj;
    if (extension == ".tavik") return ProjectMigrationKind::LegacyTavik;
    return std::nullopt;
}

std::string display_name_from_path(const fs::path& path) {
    std::string name = path.has_filename() ? utils::lossy_utf8(path.stem().native()) : std::string();
    return name.empty() ? "Existing Project" : name;
}

std::string workspace_folder_name(const fs::path& path) {
    std::string name = path.has_filename() ? utils::lossy_utf8(path.filename().native()) : std::string();
    return name.empty() ? "Existing Project" : name;
}

}  // namespace tavik::commands::project

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::ProjectMigrationCandidate);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::ProjectMigrationItemResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::BulkProjectMigrationReport);
