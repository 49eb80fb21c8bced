#include "state/local_project_repository/document_committed_states.hpp"

#include <algorithm>

#include "state/local_project_repository/mod.hpp"

namespace tavik::state::local_project_repository {

using types::project_model::DocumentId;
using types::project_model::RevisionNumber;

CommittedStates& SqliteProjectRepository::committed_states() {
    if (!committed_states_) committed_states_ = std::make_shared<CommittedStates>();
    return *committed_states_;
}

sqlite::Result<std::optional<nlohmann::json>> CommittedStates::take(const sqlite::Connection& c,
                                                                    const DocumentId& document, RevisionNumber head) {
    std::optional<Entry> entry;
    {
        std::lock_guard guard(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.document == document; });
        if (it == entries_.end()) return std::optional<nlohmann::json>();
        entry = std::move(*it);
        entries_.erase(it);
    }
    auto stmt = c.prepare("SELECT revision_number, content_hash FROM document_current_states WHERE document_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(document.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<nlohmann::json>();
    const std::int64_t stored = stmt->int64(0);
    if (stored < 0 || static_cast<std::uint64_t>(stored) != entry->revision.value || entry->revision != head ||
        stmt->text(1) != entry->content_hash) {
        return std::optional<nlohmann::json>();
    }
    return std::optional<nlohmann::json>(std::move(entry->state));
}

void CommittedStates::keep(const DocumentId& document, RevisionNumber revision, std::string content_hash,
                           nlohmann::json state) {
    std::lock_guard guard(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.document == document; });
    if (entries_.size() >= capacity) entries_.erase(entries_.begin());
    entries_.push_back(Entry{document, revision, std::move(content_hash), std::move(state)});
}

std::vector<DocumentId> CommittedStates::documents() const {
    std::lock_guard guard(mutex_);
    std::vector<DocumentId> out;
    for (const auto& e : entries_) out.push_back(e.document);
    return out;
}

}  // namespace tavik::state::local_project_repository
