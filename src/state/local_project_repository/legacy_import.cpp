#include "state/local_project_repository/legacy_import.hpp"
#include "utils/json/value.hpp"

#include <set>

#include "state/local_project_repository/asset_guard.hpp"
#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/location.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;
using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::ProjectRecord;
using types::project_model::RevisionNumber;

namespace {

template <class T = void>
using Result = RepositoryResult<T>;

RepositoryError rule(std::string text) { return repository_error::InvalidOperation{std::move(text)}; }
RepositoryError integrity(std::string text) { return repository_error::Integrity{std::move(text)}; }

std::string context_text(std::string_view context) { return std::string(context); }

std::optional<std::string> opened_text(const std::optional<json::UtcDateTime>& time) {
    if (!time) return std::nullopt;
    return time_text(*time);
}

std::string_view ownership_kind_text(const CatalogProjectOwnership& ownership) {
    if (ownership.team() != nullptr) return "team";
    if (std::holds_alternative<ownership::Personal>(ownership.value)) return "personal";
    return "unknown";
}

Result<bool> row_exists(const Connection& c, std::string_view sql, const std::string& id) {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(id); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row;
}

// The document loop of an import: each document at revision 0 with a full
// snapshot and its current state. Answers the ids of the timeline and canvas
// documents it met.
struct MetIds {
    std::optional<DocumentId> timeline;
    std::optional<DocumentId> canvas;
};

Result<MetIds> insert_documents(const Connection& c, const ProjectId& project_id,
                                const std::vector<LegacyImportDocument>& documents,
                                std::string_view revision_request_hash,
                                const legacy_import::CanonicalSnapshots* canonical) {
    if (canonical && canonical->size() != documents.size()) canonical = nullptr;
    MetIds met;
    const auto project = project_id.to_string();
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& doc = documents[i];
        // An imported document has no logical key, so a workspace document
        // cannot be one.
        if (auto r = validate_keyed_snapshot(doc.kind, "", doc.snapshot); !r) return std::unexpected(r.error());
        if (doc.kind == DocumentKind::Timeline) met.timeline = doc.document_id;
        if (doc.kind == DocumentKind::Canvas) met.canvas = doc.document_id;
        const auto revision_id = utils::Uuid::v4().to_string();
        const auto document = doc.document_id.to_string();
        if (auto r = c.execute("INSERT INTO documents(id, project_id, kind, schema_version, head_revision_number, "
                               "head_revision_id) VALUES (?1, ?2, ?3, ?4, 0, NULL)",
                               document, project, types::project_model::to_text(doc.kind),
                               static_cast<std::int64_t>(doc.schema_version));
            !r) {
            return std::unexpected(r.error());
        }
        std::string computed;
        std::string_view text = legacy_import::snapshot_text_of(doc, canonical ? (*canonical)[i] : computed);
        if (text.empty()) {
            auto written = compact_json(doc.snapshot);
            if (!written) return std::unexpected(written.error());
            computed = std::move(*written);
            text = computed;
        }
        if (auto r = c.execute("INSERT INTO revisions(id, document_id, revision_number, parent_revision_id, "
                               "snapshot_json, content_hash, request_hash, committed_at) "
                               "VALUES (?1, ?2, 0, NULL, ?3, ?4, ?5, ?6)",
                               revision_id, document, text, doc.content_hash, revision_request_hash,
                               sqlite::now_text());
            !r) {
            return std::unexpected(r.error());
        }
        if (auto r = c.execute("UPDATE documents SET head_revision_id = ?1 WHERE id = ?2", revision_id, document);
            !r) {
            return std::unexpected(r.error());
        }
        if (auto r = current_state::write_current_state_json(c, doc.document_id, RevisionNumber{0}, text,
                                                             doc.content_hash, sqlite::now_text());
            !r) {
            return std::unexpected(r.error());
        }
    }
    return met;
}

Result<LegacyImportOutcome> answer_earlier_import(const Connection& c, const LegacyImportRequest& request,
                                                  const std::string& stored_project,
                                                  const std::string& stored_hash) {
    if (stored_hash != request.request_hash) {
        return std::unexpected(repository_error::LegacyImportConflict{request.import_key});
    }
    auto project = ProjectId::parse(stored_project);
    if (!project) return std::unexpected(repository_error::InvalidId{project.error()});
    auto timeline = legacy_import::imported_document_id(c, *project, DocumentKind::Timeline);
    if (!timeline) return std::unexpected(timeline.error());
    if (!*timeline) return std::unexpected(integrity("legacy import " + request.import_key + " has no timeline document"));
    auto canvas = legacy_import::imported_document_id(c, *project, DocumentKind::Canvas);
    if (!canvas) return std::unexpected(canvas.error());
    return LegacyImportOutcome{*project, **timeline, *canvas, false};
}

Result<LegacyImportOutcome> first_import(const Connection& c, const LegacyImportRequest& request,
                                         const fs::path& folder) {
    namespace li = legacy_import;
    if (auto r = li::validate_request(request); !r) return std::unexpected(r.error());
    const auto& project = request.project;
    if (auto r = li::reject_project_or_path_conflict(c, project.id, folder, "legacy import"); !r) {
        return std::unexpected(r.error());
    }
    const auto& name = request.catalog_metadata ? request.catalog_metadata->display_name : project.display_name;
    const auto opened = request.catalog_metadata ? std::optional<std::string>(time_text(request.catalog_metadata->last_opened_at))
                                                 : opened_text(project.last_opened_at);
    // Ownership is left to the column defaults: an import does not know it.
    if (auto r = c.execute("INSERT INTO projects(id, display_name, created_at, modified_at, last_opened_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)",
                           project.id.to_string(), name, time_text(project.created_at),
                           time_text(project.modified_at), opened);
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = c.execute("INSERT INTO project_locations(project_id, kind, path, last_seen_at) VALUES (?1, ?2, ?3, ?4)",
                           project.id.to_string(), workspace_location_kind, folder.string(), sqlite::now_text());
        !r) {
        return std::unexpected(r.error());
    }
    auto met = insert_documents(c, project.id, request.documents, "legacy-import:" + request.request_hash, nullptr);
    if (!met) return std::unexpected(met.error());
    if (auto r = li::insert_assets(c, project.id, request.assets); !r) return std::unexpected(r.error());
    if (auto r = li::insert_path_bindings(c, project.id, request.path_bindings); !r) return std::unexpected(r.error());
    if (!met->timeline) return std::unexpected(integrity("legacy import produced no timeline document"));
    if (auto r = c.execute("INSERT INTO legacy_imports(import_key, project_id, request_hash, source_path, source_hash, "
                           "sidecar_hash, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           request.import_key, project.id.to_string(), request.request_hash,
                           utils::lossy_utf8(request.source_path.string()), request.source_hash,
                           request.sidecar_hash, sqlite::now_text());
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = li::validate_imported_graph(c, project.id); !r) return std::unexpected(r.error());
    return LegacyImportOutcome{project.id, *met->timeline, met->canvas, true};
}

}  // namespace

RepositoryResult<LegacyImportOutcome> import_legacy_project(SqliteProjectRepository& repository,
                                                            const LegacyImportRequest& request) {
    auto folder = normalize_existing_path(request.workspace_path);
    if (!folder) return std::unexpected(folder.error());
    return repository.write([&](const Connection& c) -> Result<LegacyImportOutcome> {
        auto stmt = c.prepare("SELECT project_id, request_hash FROM legacy_imports WHERE import_key = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(request.import_key); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            const auto project = stmt->text(0);
            const auto hash = stmt->text(1);
            stmt->reset();
            return answer_earlier_import(c, request, project, hash);
        }
        stmt->reset();
        return first_import(c, request, *folder);
    });
}

RepositoryResult<std::optional<ProjectId>> resolve_legacy_import(SqliteProjectRepository& repository,
                                                                 std::string_view import_key) {
    return repository.with_connection([&](const Connection& c) -> Result<std::optional<ProjectId>> {
        auto stmt = c.prepare("SELECT project_id FROM legacy_imports WHERE import_key = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(import_key); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<ProjectId>();
        auto id = ProjectId::parse(stmt->text(0));
        if (!id) return std::unexpected(repository_error::InvalidId{id.error()});
        return std::optional<ProjectId>(*id);
    });
}

RepositoryResult<std::vector<fs::path>> list_legacy_import_sources(SqliteProjectRepository& repository) {
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<fs::path>> {
        auto stmt = c.prepare("SELECT source_path FROM legacy_imports ORDER BY imported_at DESC");
        if (!stmt) return std::unexpected(stmt.error());
        std::vector<fs::path> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            out.emplace_back(stmt->text(0));
        }
    });
}

namespace legacy_import {

Result<> validate_request(const LegacyImportRequest& request) {
    if (request.import_key.empty() || request.request_hash.empty() || request.source_hash.empty()) {
        return std::unexpected(rule("legacy import identity is incomplete"));
    }
    if (!request.source_path.is_absolute()) {
        return std::unexpected(repository_error::InvalidLocation{"legacy source path must be absolute: " +
                                                                 request.source_path.string()});
    }
    auto payload = validate_project_payload(request.documents, request.assets, request.path_bindings, "legacy import");
    if (!payload) return std::unexpected(payload.error());
    return {};
}

std::string_view snapshot_text_of(const LegacyImportDocument& document, const std::string& canonical) {
    return document.snapshot_text.empty() ? std::string_view(canonical) : std::string_view(document.snapshot_text);
}

Result<CanonicalSnapshots> validate_project_payload(const std::vector<LegacyImportDocument>& documents,
                                                    const std::vector<LegacyImportAsset>& assets,
                                                    const std::vector<ProjectPathBinding>& path_bindings,
                                                    std::string_view context) {
    CanonicalSnapshots canonical;
    canonical.reserve(documents.size());
    std::set<DocumentId> ids;
    std::set<DocumentKind> kinds;
    for (const auto& doc : documents) {
        if (!ids.insert(doc.document_id).second || !kinds.insert(doc.kind).second) {
            return std::unexpected(rule(context_text(context) + " contains duplicate document identity or kind"));
        }
        // A document that carries its text is not written again; its
        // digest is still checked, over the bytes that will be stored.
        std::string written;
        if (doc.snapshot_text.empty()) {
            auto text = compact_json(doc.snapshot);
            if (!text) return std::unexpected(text.error());
            written = std::move(*text);
        }
        if (utils::blake3_hex(snapshot_text_of(doc, written)) != doc.content_hash) {
            return std::unexpected(integrity(context_text(context) + " " +
                                             std::string(types::project_model::to_text(doc.kind)) +
                                             " document hash does not match its snapshot"));
        }
        canonical.push_back(std::move(written));
    }
    if (!kinds.contains(DocumentKind::Timeline)) {
        return std::unexpected(rule(context_text(context) + " requires one timeline document"));
    }
    if (auto r = validate_assets_and_bindings(assets, path_bindings, context); !r) return std::unexpected(r.error());
    return canonical;
}

Result<> validate_assets_and_bindings(const std::vector<LegacyImportAsset>& assets,
                                      const std::vector<ProjectPathBinding>& path_bindings, std::string_view context) {
    std::set<utils::Uuid> asset_ids;
    for (const auto& asset : assets) {
        if (!asset_ids.insert(asset.asset_id).second) {
            return std::unexpected(rule(context_text(context) + " contains duplicate asset identity"));
        }
        bool located = !asset.locations.empty();
        for (const auto& l : asset.locations) located = located && !l.locator.empty() && !l.kind.empty();
        if (!located) return std::unexpected(rule(context_text(context) + " asset requires a non-empty location"));
    }
    std::set<std::string, std::less<>> keys;
    for (const auto& b : path_bindings) {
        if (b.key.empty() || b.locator.empty() || b.kind.empty() || !keys.insert(b.key).second) {
            return std::unexpected(
                rule(context_text(context) + " path bindings must have unique non-empty keys and values"));
        }
    }
    return {};
}

Result<> reject_project_or_path_conflict(const Connection& c, const ProjectId& project_id, const fs::path& path,
                                         std::string_view context) {
    const auto id = project_id.to_string();
    auto project = row_exists(c, "SELECT 1 FROM projects WHERE id = ?1", id);
    if (!project) return std::unexpected(project.error());
    if (*project) {
        auto located = row_exists(c, "SELECT 1 FROM project_locations WHERE project_id = ?1", id);
        if (!located) return std::unexpected(located.error());
        if (*located) return std::unexpected(rule(context_text(context) + " project identity is already registered"));
        // A row without a folder is what an interrupted registration leaves;
        // it is reclaimed with everything that hangs on it.
        if (auto r = c.execute("DELETE FROM projects WHERE id = ?1", id); !r) return r;
    }
    auto stmt = c.prepare("SELECT project_id FROM project_locations WHERE path = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(path.string()); !b) return b;
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
        return std::unexpected(rule(context_text(context) + " destination " + path.string() + " is already owned by " +
                                    stmt->text(0) + "; refused to adopt " + id + " over it"));
    }
    return {};
}

Result<std::optional<DocumentId>> imported_document_id(const Connection& c, const ProjectId& project_id,
                                                       DocumentKind kind) {
    auto stmt = c.prepare("SELECT id FROM documents WHERE project_id = ?1 AND kind = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project_id.to_string(), types::project_model::to_text(kind)); !b) {
        return std::unexpected(b.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<DocumentId>();
    auto id = DocumentId::parse(stmt->text(0));
    if (!id) return std::unexpected(repository_error::InvalidId{id.error()});
    return std::optional<DocumentId>(*id);
}

Result<> insert_project_and_location(const Connection& c, const ProjectRecord& record,
                                     const CatalogProjectOwnership& ownership, const fs::path& path) {
    std::optional<std::string> team;
    if (const auto* t = ownership.team(); t != nullptr) team = t->team_id;
    if (auto r = c.execute("INSERT INTO projects(id, display_name, created_at, modified_at, last_opened_at, "
                           "ownership_kind, owner_team_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           record.id.to_string(), record.display_name, time_text(record.created_at),
                           time_text(record.modified_at), opened_text(record.last_opened_at),
                           ownership_kind_text(ownership), team);
        !r) {
        return r;
    }
    return c.execute("INSERT INTO project_locations(project_id, kind, path, last_seen_at) VALUES (?1, ?2, ?3, ?4)",
                     record.id.to_string(), workspace_location_kind, path.string(), sqlite::now_text());
}

Result<DocumentIds> insert_documents_and_assets(const Connection& c, const ProjectId& project_id,
                                                const std::vector<LegacyImportDocument>& documents,
                                                const std::vector<LegacyImportAsset>& assets,
                                                const std::vector<ProjectPathBinding>& path_bindings,
                                                std::string_view revision_request_hash,
                                                const CanonicalSnapshots* canonical) {
    auto met = insert_documents(c, project_id, documents, revision_request_hash, canonical);
    if (!met) return std::unexpected(met.error());
    if (auto r = insert_assets(c, project_id, assets); !r) return std::unexpected(r.error());
    if (auto r = insert_path_bindings(c, project_id, path_bindings); !r) return std::unexpected(r.error());
    if (!met->timeline) return std::unexpected(integrity("project adoption produced no timeline document"));
    return DocumentIds{*met->timeline, met->canvas};
}

Result<> insert_assets(const Connection& c, const ProjectId& project_id, const std::vector<LegacyImportAsset>& assets) {
    const auto project = project_id.to_string();
    for (const auto& asset : assets) {
        if (auto r = adopt_asset_row(c, project_id, asset.asset_id, asset.metadata); !r) return r;
        const auto id = asset.asset_id.to_string();
        for (const auto& l : asset.locations) {
            if (auto r = c.execute(
                    "INSERT INTO asset_locations(asset_id, project_id, locator, kind, availability, last_seen_at, "
                    "storage_root, relative_path, file_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    id, project, l.locator, l.kind, l.availability, sqlite::now_text(), l.storage_root,
                    l.relative_path, l.file_key);
                !r) {
                return r;
            }
        }
    }
    return {};
}

Result<> adopt_asset_row(const Connection& c, const ProjectId& project_id, const utils::Uuid& asset_id,
                         const nlohmann::json& metadata) {
    auto text = compact_json(metadata);
    if (!text) return std::unexpected(text.error());
    const auto id = asset_id.to_string();
    const auto project = project_id.to_string();
    if (auto r = c.execute("INSERT INTO assets(id, project_id, metadata_json) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(id, project_id) DO UPDATE SET metadata_json = excluded.metadata_json",
                           id, project, *text);
        !r) {
        return r;
    }
    return c.execute("DELETE FROM asset_locations WHERE asset_id = ?1 AND project_id = ?2", id, project);
}

Result<> insert_path_bindings(const Connection& c, const ProjectId& project_id,
                              const std::vector<ProjectPathBinding>& path_bindings) {
    for (const auto& b : path_bindings) {
        if (auto r = c.execute(
                "INSERT INTO project_path_bindings(project_id, binding_key, locator, kind) VALUES (?1, ?2, ?3, ?4)",
                project_id.to_string(), b.key, b.locator, b.kind);
            !r) {
            return r;
        }
    }
    return {};
}

Result<> replace_assets_and_bindings(const Connection& c, const ProjectId& project_id,
                                     const std::vector<LegacyImportAsset>& assets,
                                     const std::vector<ProjectPathBinding>& path_bindings) {
    const auto project = project_id.to_string();
    asset_guard::AssetIdSet keep;
    for (const auto& a : assets) keep.insert(a.asset_id.to_string());
    {
        auto stmt = c.prepare("SELECT s.state_json FROM document_current_states s JOIN documents d ON d.id = "
                              "s.document_id WHERE d.project_id = ?1 AND d.kind = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project, types::project_model::to_text(DocumentKind::Timeline)); !b) return b;
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        // Media the timeline still uses stay, even when the list forgot them.
        if (*row) keep.merge(asset_guard::referenced_asset_ids_in_json(stmt->text(0)));
    }
    if (auto r = asset_guard::delete_assets_except(c, project, keep); !r) return std::unexpected(r.error());
    if (auto r = insert_assets(c, project_id, assets); !r) return r;
    // Published files are bound by their own writer and outlive a refresh.
    if (auto r = c.execute("DELETE FROM project_path_bindings WHERE project_id = ?1 AND binding_key NOT LIKE ?2 || '%'",
                           project, "published-file:");
        !r) {
        return r;
    }
    return insert_path_bindings(c, project_id, path_bindings);
}

Result<std::optional<LegacyImportOutcome>> refresh_adopted_registration(
    const Connection& c, const ProjectRecord& record, const fs::path& path,
    const std::vector<LegacyImportAsset>& assets, const std::vector<ProjectPathBinding>& path_bindings) {
    using Out = std::optional<LegacyImportOutcome>;
    const auto id = record.id.to_string();
    {
        auto stmt = c.prepare("SELECT path FROM project_locations WHERE project_id = ?1 AND kind = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(id, workspace_location_kind); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row || fs::path(stmt->text(0)) != path) {
            return std::unexpected(repository_error::InvalidLocation{
                "workspace adoption location conflicts with the registered project: " + path.string()});
        }
    }
    auto timeline = imported_document_id(c, record.id, DocumentKind::Timeline);
    if (!timeline) return std::unexpected(timeline.error());
    if (!*timeline) return Out();
    if (auto r = c.execute("UPDATE projects SET display_name = ?1, modified_at = ?2, last_opened_at = ?3 WHERE id = ?4",
                           record.display_name, time_text(record.modified_at), opened_text(record.last_opened_at),
                           id);
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = replace_assets_and_bindings(c, record.id, assets, path_bindings); !r) {
        return std::unexpected(r.error());
    }
    auto canvas = imported_document_id(c, record.id, DocumentKind::Canvas);
    if (!canvas) return std::unexpected(canvas.error());
    return Out(LegacyImportOutcome{record.id, **timeline, *canvas, false});
}

Result<> validate_imported_graph(const Connection& c, const ProjectId& project_id) {
    auto broken = c.query_int64("SELECT COUNT(*) FROM documents d LEFT JOIN revisions r ON r.id = d.head_revision_id "
                                "AND r.document_id = d.id WHERE d.project_id = ?1 AND r.id IS NULL",
                                project_id.to_string());
    if (!broken) return std::unexpected(broken.error());
    if (*broken > 0) return std::unexpected(integrity("legacy import produced a cross-document or missing head revision"));
    return {};
}

}  // namespace legacy_import

}  // namespace tavik::state::local_project_repository

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::state::local_project_repository::LegacyImportAssetLocation);
TAVIK_JSON_INSTANTIATE(tavik::state::local_project_repository::LegacyImportAsset);
