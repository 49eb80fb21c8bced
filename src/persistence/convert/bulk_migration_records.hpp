#pragma once
// What discovery and bulk migration tell the page: one candidate per project
// found under the folders the user picked, one item per migrated source, and
// the report of a batch. Written only, never read back: compact JSON, keys
// in camelCase in the order below, every optional key present (null).
//
//   ProjectMigrationCandidate c{...};
//   json::to_text(c);   // {"sourcePath":…,"displayName":…,"kind":"workspace",…}

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::commands::project {

enum class ProjectMigrationKind { Workspace, LegacyTavik, LegacyTavikproj };
enum class ProjectMigrationCandidateStatus { Ready, AlreadyMigrated, Invalid };
enum class ProjectMigrationItemStatus { Imported, AlreadyMigrated, Failed };

struct ProjectMigrationCandidate {
    std::string source_path;
    std::string display_name;
    ProjectMigrationKind kind = ProjectMigrationKind::Workspace;
    ProjectMigrationCandidateStatus status = ProjectMigrationCandidateStatus::Ready;
    std::optional<std::string> project_id;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> issue;

    friend bool operator==(const ProjectMigrationCandidate&, const ProjectMigrationCandidate&) = default;
};

struct ProjectMigrationItemResult {
    std::string source_path;
    ProjectMigrationItemStatus status = ProjectMigrationItemStatus::Failed;
    std::optional<std::string> project_id;
    std::optional<std::string> target_path;
    std::optional<std::string> error;
    // Source files that a move left in place because they changed after
    // they were copied (relative to the source folder); empty otherwise.
    std::vector<std::string> kept_files;

    friend bool operator==(const ProjectMigrationItemResult&, const ProjectMigrationItemResult&) = default;
};

struct BulkProjectMigrationReport {
    std::uint64_t imported = 0;
    std::uint64_t already_migrated = 0;
    std::uint64_t failed = 0;
    std::vector<ProjectMigrationItemResult> results;

    friend bool operator==(const BulkProjectMigrationReport&, const BulkProjectMigrationReport&) = default;
};

// The report of `results`, its counts taken from their statuses.
BulkProjectMigrationReport make_migration_report(std::vector<ProjectMigrationItemResult> results);

// "legacy-tavik" or "legacy-tavikproj" by the exact last extension; none
// for anything inside a `.tavik` folder (a workspace's own files).
std::optional<ProjectMigrationKind> standalone_legacy_kind(const std::filesystem::path& path);

// The file stem as text; "Existing Project" when there is none.
std::string display_name_from_path(const std::filesystem::path& path);

// The last component as text; "Existing Project" when there is none.
std::string workspace_folder_name(const std::filesystem::path& path);

}  // namespace tavik::commands::project

namespace tavik::json {

template <>
struct Codec<commands::project::ProjectMigrationKind>
    : Enum<commands::project::ProjectMigrationKind, "ProjectMigrationKind"> {
    using K = commands::project::ProjectMigrationKind;
    static constexpr auto variants = names<K>(
        {{K::Workspace, "workspace"}, {K::LegacyTavik, "legacy-tavik"}, {K::LegacyTavikproj, "legacy-tavikproj"}});
};

template <>
struct Codec<commands::project::ProjectMigrationCandidateStatus>
    : Enum<commands::project::ProjectMigrationCandidateStatus, "ProjectMigrationCandidateStatus"> {
    using S = commands::project::ProjectMigrationCandidateStatus;
    static constexpr auto variants =
        names<S>({{S::Ready, "ready"}, {S::AlreadyMigrated, "already-migrated"}, {S::Invalid, "invalid"}});
};

template <>
struct Codec<commands::project::ProjectMigrationItemStatus>
    : Enum<commands::project::ProjectMigrationItemStatus, "ProjectMigrationItemStatus"> {
    using S = commands::project::ProjectMigrationItemStatus;
    static constexpr auto variants =
        names<S>({{S::Imported, "imported"}, {S::AlreadyMigrated, "already-migrated"}, {S::Failed, "failed"}});
};

template <>
struct Codec<commands::project::ProjectMigrationCandidate>
    : Record<commands::project::ProjectMigrationCandidate, "ProjectMigrationCandidate"> {
    using C = commands::project::ProjectMigrationCandidate;
    static constexpr auto fields = std::tuple{
        field<"sourcePath">(&C::source_path), field<"displayName">(&C::display_name),
        field<"kind">(&C::kind),              field<"status">(&C::status),
        field<"projectId">(&C::project_id),   field<"sizeBytes">(&C::size_bytes),
        field<"issue">(&C::issue),
    };
};

template <>
struct Codec<commands::project::ProjectMigrationItemResult>
    : Record<commands::project::ProjectMigrationItemResult, "ProjectMigrationItemResult"> {
    using R = commands::project::ProjectMigrationItemResult;
    static constexpr auto fields = std::tuple{
        field<"sourcePath">(&R::source_path), field<"status">(&R::status),
        field<"projectId">(&R::project_id),   field<"targetPath">(&R::target_path),
        field<"error">(&R::error),            field<"keptFiles">(&R::kept_files),
    };
};

template <>
struct Codec<commands::project::BulkProjectMigrationReport>
    : Record<commands::project::BulkProjectMigrationReport, "BulkProjectMigrationReport"> {
    using B = commands::project::BulkProjectMigrationReport;
    static constexpr auto fields = std::tuple{
        field<"imported">(&B::imported),
        field<"alreadyMigrated">(&B::already_migrated),
        field<"failed">(&B::failed),
        field<"results">(&B::results),
    };
};

}  // namespace tavik::json

// Compiled once, in bulk_migration_records.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::ProjectMigrationCandidate);
TAVIK_JSON_EXTERN(tavik::commands::project::ProjectMigrationItemResult);
TAVIK_JSON_EXTERN(tavik::commands::project::BulkProjectMigrationReport);
