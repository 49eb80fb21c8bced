#include "state/local_project_repository/repository_error.hpp"

#include "utils/debug_quote.hpp"

namespace tavik::state::local_project_repository {

std::string debug_string(const CatalogProjectOwnership& ownership) {
    if (std::holds_alternative<ownership::Unknown>(ownership.value)) return "Unknown";
    if (std::holds_alternative<ownership::Personal>(ownership.value)) return "Personal";
    return "Team { team_id: " + utils::debug_quoted(ownership.team()->team_id) + " }";
}

std::string RepositoryError::to_string() const {
    namespace e = repository_error;
    using types::project_model::debug_string;
    struct Display {
        std::string operator()(const e::Sqlite& v) const {
            return "SQLite project repository failed: " + v.message;
        }
        std::string operator()(const e::LockPoisoned&) const {
            return "project repository lock was poisoned";
        }
        std::string operator()(const e::InvalidId& v) const {
            return "invalid project id in repository: " + v.text;
        }
        std::string operator()(const e::PathAlreadyRegistered& v) const {
            return "project path is already registered to " + v.project_id.to_string() + ": " + v.path;
        }
        std::string operator()(const e::RevisionConflict& v) const {
            return "document revision conflict: expected " + debug_string(v.expected) + ", actual " +
                   debug_string(v.actual);
        }
        std::string operator()(const e::InvalidOperation& v) const {
            return "invalid document operation: " + v.text;
        }
        std::string operator()(const e::CommitConflict& v) const {
            return "commit " + v.commit_id.to_string() + " was retried with different content";
        }
        std::string operator()(const e::SnapshotConflict& v) const {
            return "snapshot " + v.snapshot_id.to_string() + " was retried with different content";
        }
        std::string operator()(const e::MissingRevision& v) const {
            return "document " + v.document_id.to_string() + " has no revision " + debug_string(v.revision);
        }
        std::string operator()(const e::LegacyImportConflict& v) const {
            return "legacy import " + v.import_key + " was retried with different source content";
        }
        std::string operator()(const e::Integrity& v) const {
            return "project repository integrity check failed: " + v.text;
        }
        std::string operator()(const e::InvalidLocation& v) const {
            return "invalid project location: " + v.text;
        }
        std::string operator()(const e::OwnershipConflict& v) const {
            return "project ownership conflict: existing " +
                   local_project_repository::debug_string(v.existing) + ", requested " +
                   local_project_repository::debug_string(v.requested);
        }
        std::string operator()(const e::TeamRequiresSync&) const {
            return "team projects require Project Sync";
        }
        std::string operator()(const e::MissingSyncAccount&) const {
            return "Project Sync requires a non-empty account id";
        }
        std::string operator()(const e::LocalOnly&) const {
            return "project is local only and cannot enqueue sync work";
        }
        std::string operator()(const e::SyncAccountMismatch& v) const {
            return "Project Sync account mismatch: configured " + v.configured + ", requested " +
                   v.requested;
        }
        std::string operator()(const e::SyncIntentConflict& v) const {
            return "sync intent " + v.intent_id.to_string() + " was retried with different content";
        }
    };
    return std::visit(Display{}, kind_);
}

}  // namespace tavik::state::local_project_repository
