#include "state/local_project_repository/agent_inspection.hpp"

#include "utils/json/value.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::ProjectId;

RepositoryResult<nlohmann::json> agent_project_summary(SqliteProjectRepository& repository,
                                                       const ProjectId& project_id) {
    auto record = repository.get_project(project_id);
    if (!record) return std::unexpected(record.error());
    nlohmann::json project = nullptr;
    if (*record) {
        auto value = json::to_value(**record);
        if (!value) return std::unexpected(repository_error::InvalidOperation{value.error().to_string()});
        project = std::move(*value);
    }

    auto documents = repository.with_connection([&](const Connection& c) -> sqlite::Result<nlohmann::json> {
        auto stmt = c.prepare(
            "SELECT id,kind,logical_key,schema_version,head_revision_number FROM documents WHERE project_id=?1 "
            "ORDER BY kind,logical_key LIMIT ?2");
        if (!stmt) return std::unexpected(stmt.error());
        // One more than shown tells whether any were left out.
        if (auto b = stmt->bind_all(project_id.to_string(),
                                    static_cast<std::int64_t>(agent_summary_document_limit + 1));
            !b) {
            return std::unexpected(b.error());
        }
        nlohmann::json rows = nlohmann::json::array();
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return rows;
            rows.push_back({{"id", stmt->text(0)},
                            {"kind", stmt->text(1)},
                            {"logical_key", stmt->text(2)},
                            {"schema_version", stmt->int64(3)},
                            {"head_revision", stmt->int64(4)}});
        }
    });
    if (!documents) return std::unexpected(documents.error());
    const bool truncated = documents->size() > agent_summary_document_limit;
    if (truncated) documents->erase(documents->begin() + agent_summary_document_limit, documents->end());

    return nlohmann::json{
        {"project", std::move(project)},
        {"documents", std::move(*documents)},
        {"truncated", truncated},
        {"mutation_tools", {"get_project_model", "write_tavik_file", "propose_changes", "save_project"}},
        {"raw_sql_write_allowed", false},
    };
}

}  // namespace tavik::state::local_project_repository
