#include "state/local_project_repository/revision_storage.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document.hpp"
#include "utils/json_patch_diff.hpp"

namespace tavik::state::local_project_repository {

using types::project_model::DocumentId;
using types::project_model::RevisionNumber;

bool is_checkpoint(const CheckpointFacts& facts) {
    if (facts.new_revision.value % checkpoint_interval == 0) return true;
    if (!facts.head_row_present || !facts.since_checkpoint) return true;
    if (facts.patch_bytes >= std::max(checkpoint_patch_floor, facts.state_bytes / 2)) return true;
    return *facts.since_checkpoint >= checkpoint_max_age;
}

namespace {

// Whole seconds since the document's latest full revision, none when it has
// none or its time does not read.
sqlite::Result<std::optional<std::chrono::seconds>> since_latest_checkpoint(const sqlite::Connection& c,
                                                                           const DocumentId& document) {
    auto stmt = c.prepare(
        "SELECT committed_at FROM revisions WHERE document_id = ?1 AND snapshot_kind = 'full' "
        "ORDER BY revision_number DESC LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(document.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::chrono::seconds>();
    std::string why;
    auto at = json::detail::parse_rfc3339(stmt->text(0), why);
    if (!at) return std::optional<std::chrono::seconds>();
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return std::optional<std::chrono::seconds>(std::chrono::duration_cast<std::chrono::seconds>(now - *at));
}

}  // namespace

sqlite::Result<StoredRevision> revision_storage(const sqlite::Connection& c, const DocumentId& document,
                                                RevisionNumber head, RevisionNumber new_revision,
                                                const nlohmann::json& state, const nlohmann::json* previous) {
    std::optional<nlohmann::json> loaded;
    if (previous == nullptr) {
        auto meta = current_state::document_metadata(c, document);
        if (!meta) return std::unexpected(meta.error());
        auto snapshot = current_state::load_current_snapshot(c, document, meta->schema_version, head);
        if (!snapshot) return std::unexpected(snapshot.error());
        loaded = std::move(snapshot->state);
        previous = &*loaded;
    }
    StoredRevision out;
    auto patch = compact_json(utils::json_patch_diff::json_patch_diff(*previous, state));
    if (!patch) return std::unexpected(patch.error());
    out.patch_text = std::move(*patch);
    auto text = compact_json(state);
    if (!text) return std::unexpected(text.error());
    out.state_text = std::move(*text);

    auto since = since_latest_checkpoint(c, document);
    if (!since) return std::unexpected(since.error());
    auto head_row = c.query_int64("SELECT count(*) FROM revisions WHERE document_id = ?1 AND revision_number = ?2",
                                  document.to_string(), static_cast<std::int64_t>(head.value));
    if (!head_row) return std::unexpected(head_row.error());
    out.full = is_checkpoint(CheckpointFacts{new_revision, *head_row > 0, *since, out.patch_text.size(),
                                             out.state_text.size()});
    return out;
}

}  // namespace tavik::state::local_project_repository
