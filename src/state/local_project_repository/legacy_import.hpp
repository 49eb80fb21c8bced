#pragma once
// The assets of a legacy project as the repository takes them in: one record
// per asset, with where its file lies.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

struct LegacyImportAssetLocation {
    std::string locator;
    std::string kind;          // "filesystem"
    std::string availability;  // "available" or "missing"
    std::optional<std::string> storage_root;  // "project" when inside the project folder
    std::optional<std::string> relative_path;
    std::optional<std::string> file_key;

    friend bool operator==(const LegacyImportAssetLocation&,
                           const LegacyImportAssetLocation&) = default;
};

struct LegacyImportAsset {
    utils::Uuid asset_id;
    nlohmann::json metadata;
    std::vector<LegacyImportAssetLocation> locations;

    friend bool operator==(const LegacyImportAsset&, const LegacyImportAsset&) = default;
};

}  // namespace tavik::state::local_project_repository

namespace tavik::json {

template <>
struct Codec<state::local_project_repository::LegacyImportAssetLocation>
    : Record<state::local_project_repository::LegacyImportAssetLocation,
             "LegacyImportAssetLocation"> {
    using L = state::local_project_repository::LegacyImportAssetLocation;
    static constexpr auto fields = std::tuple{
        field<"locator">(&L::locator),
        field<"kind">(&L::kind),
        field<"availability">(&L::availability),
        field<"storage_root">(&L::storage_root),
        field<"relative_path">(&L::relative_path),
        field<"file_key">(&L::file_key),
    };
};

template <>
struct Codec<state::local_project_repository::LegacyImportAsset>
    : Record<state::local_project_repository::LegacyImportAsset, "LegacyImportAsset"> {
    using A = state::local_project_repository::LegacyImportAsset;
    static constexpr auto fields = std::tuple{
        field<"asset_id">(&A::asset_id),
        field<"metadata">(&A::metadata),
        field<"locations">(&A::locations),
    };
};

}  // namespace tavik::json

// Documents of an import or adoption payload.
#include <cstdint>

#include "types/project_model/document_kind.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::local_project_repository {

// One document as a payload carries it. `content_hash` is the BLAKE3 digest
// of the compact text of `snapshot`, the same text that is stored as the
// document's first revision, so stored text and digest always agree.
// `snapshot_text` is that text when the payload's builder wrote it already
// to take the digest (the timeline of a large project is tens of megabytes,
// written once); left empty, the repository writes it from `snapshot`. A
// document that carries its text may leave `snapshot` null: the repository
// then reads only the text (the keyed-snapshot check reads the tree of a
// Canvas Workspace document alone, which therefore carries its tree), so a
// timeline written straight from its records never becomes a tree.
struct LegacyImportDocument {
    types::project_model::DocumentId document_id;
    types::project_model::DocumentKind kind = types::project_model::DocumentKind::Timeline;
    std::uint32_t schema_version = 0;
    nlohmann::json snapshot;
    std::string content_hash;
    std::string snapshot_text{};

    friend bool operator==(const LegacyImportDocument&, const LegacyImportDocument&) = default;
};

}  // namespace tavik::state::local_project_repository

// The import of a converted legacy project, and the payload checks and row
// writers that workspace adoption shares with it.
#include <filesystem>
#include <string_view>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/sqlite.hpp"

namespace tavik::state::local_project_repository {

class SqliteProjectRepository;

// What the caller shows in the catalogue in place of the record's name and
// last-opened time.
struct ProjectCatalogMetadata {
    std::string display_name;
    json::UtcDateTime last_opened_at;

    friend bool operator==(const ProjectCatalogMetadata&, const ProjectCatalogMetadata&) = default;
};

struct LegacyImportRequest {
    std::string import_key;    // identity of the import
    std::string request_hash;  // compared, byte for byte, when the key comes again
    std::filesystem::path source_path;
    std::string source_hash;
    std::optional<std::string> sidecar_hash;
    types::project_model::ProjectRecord project;
    std::filesystem::path workspace_path;  // the converted project folder
    std::vector<LegacyImportDocument> documents;
    std::vector<LegacyImportAsset> assets;
    std::vector<ProjectPathBinding> path_bindings;
    std::optional<ProjectCatalogMetadata> catalog_metadata;
};

struct LegacyImportOutcome {
    types::project_model::ProjectId project_id;
    types::project_model::DocumentId timeline_document_id;
    std::optional<types::project_model::DocumentId> canvas_document_id;
    bool created = false;  // cleared when an earlier import or registration answered

    friend bool operator==(const LegacyImportOutcome&, const LegacyImportOutcome&) = default;
};

// Registers the project with its workspace, documents (each at revision 0),
// assets, bindings and the import row, all in one transaction. A retry with
// the key and request hash of an earlier import answers that import and
// writes nothing.
RepositoryResult<LegacyImportOutcome> import_legacy_project(SqliteProjectRepository& repository,
                                                            const LegacyImportRequest& request);
RepositoryResult<std::optional<types::project_model::ProjectId>> resolve_legacy_import(
    SqliteProjectRepository& repository, std::string_view import_key);
// Newest import first.
RepositoryResult<std::vector<std::filesystem::path>> list_legacy_import_sources(SqliteProjectRepository& repository);

// Shared steps. Each runs on the caller's connection inside the caller's
// transaction; `context` ("legacy import", "workspace adoption", "workspace
// refresh") begins the messages of its own refusals.
namespace legacy_import {

struct DocumentIds {
    types::project_model::DocumentId timeline;
    std::optional<types::project_model::DocumentId> canvas;
};

// The documents' snapshots as canonical compact JSON, in the documents'
// order: the text their content hashes are taken over and their first
// revisions store, written once per document. An entry is empty for a
// document that carries its own text (a JSON text is never empty);
// snapshot_text_of answers either.
using CanonicalSnapshots = std::vector<std::string>;
std::string_view snapshot_text_of(const LegacyImportDocument& document, const std::string& canonical);

RepositoryResult<> validate_request(const LegacyImportRequest& request);
RepositoryResult<CanonicalSnapshots> validate_project_payload(const std::vector<LegacyImportDocument>& documents,
                                            const std::vector<LegacyImportAsset>& assets,
                                            const std::vector<ProjectPathBinding>& path_bindings,
                                            std::string_view context);
RepositoryResult<> validate_assets_and_bindings(const std::vector<LegacyImportAsset>& assets,
                                                const std::vector<ProjectPathBinding>& path_bindings,
                                                std::string_view context);

// Refuses an id that is registered with a folder and a folder that another
// project holds; reclaims (deletes) a project row that has no folder.
RepositoryResult<> reject_project_or_path_conflict(const sqlite::Connection& connection,
                                                   const types::project_model::ProjectId& project_id,
                                                   const std::filesystem::path& path, std::string_view context);

RepositoryResult<std::optional<types::project_model::DocumentId>> imported_document_id(
    const sqlite::Connection& connection, const types::project_model::ProjectId& project_id,
    types::project_model::DocumentKind kind);

RepositoryResult<> insert_project_and_location(const sqlite::Connection& connection,
                                               const types::project_model::ProjectRecord& record,
                                               const CatalogProjectOwnership& ownership,
                                               const std::filesystem::path& path);

// Every document with its first revision (request hash
// `revision_request_hash`) and current state, then the assets and bindings.
// `canonical`, when given, holds the documents' texts from
// validate_project_payload.
RepositoryResult<DocumentIds> insert_documents_and_assets(const sqlite::Connection& connection,
                                                          const types::project_model::ProjectId& project_id,
                                                          const std::vector<LegacyImportDocument>& documents,
                                                          const std::vector<LegacyImportAsset>& assets,
                                                          const std::vector<ProjectPathBinding>& path_bindings,
                                                          std::string_view revision_request_hash,
                                                          const CanonicalSnapshots* canonical = nullptr);

RepositoryResult<> insert_assets(const sqlite::Connection& connection,
                                 const types::project_model::ProjectId& project_id,
                                 const std::vector<LegacyImportAsset>& assets);
// Upserts the asset row and drops all its locations.
RepositoryResult<> adopt_asset_row(const sqlite::Connection& connection,
                                   const types::project_model::ProjectId& project_id, const utils::Uuid& asset_id,
                                   const nlohmann::json& metadata);
RepositoryResult<> insert_path_bindings(const sqlite::Connection& connection,
                                        const types::project_model::ProjectId& project_id,
                                        const std::vector<ProjectPathBinding>& path_bindings);
// The incoming assets replace the others, except those the timeline's
// current state still references; every binding but the published files'
// is replaced.
RepositoryResult<> replace_assets_and_bindings(const sqlite::Connection& connection,
                                               const types::project_model::ProjectId& project_id,
                                               const std::vector<LegacyImportAsset>& assets,
                                               const std::vector<ProjectPathBinding>& path_bindings);

// Brings an adopted project's record, assets and bindings up to date; none
// (nothing written) when it has no timeline document. The registered folder
// must be `path`.
RepositoryResult<std::optional<LegacyImportOutcome>> refresh_adopted_registration(
    const sqlite::Connection& connection, const types::project_model::ProjectRecord& record,
    const std::filesystem::path& path, const std::vector<LegacyImportAsset>& assets,
    const std::vector<ProjectPathBinding>& path_bindings);

// Every document's head revision exists and is its own.
RepositoryResult<> validate_imported_graph(const sqlite::Connection& connection,
                                           const types::project_model::ProjectId& project_id);

}  // namespace legacy_import

}  // namespace tavik::state::local_project_repository

// Compiled once, in legacy_import.cpp.
TAVIK_JSON_EXTERN(tavik::state::local_project_repository::LegacyImportAssetLocation);
TAVIK_JSON_EXTERN(tavik::state::local_project_repository::LegacyImportAsset);
