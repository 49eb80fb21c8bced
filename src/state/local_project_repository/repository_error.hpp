#pragma once
// The error of the local project repository, shown to callers by its
// display text. Every engine failure becomes `Sqlite` and every id that does
// not parse `InvalidId`, so any statement can hand its failure on.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "state/local_project_repository/ownership.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

namespace repository_error {
// A failure of the database engine: its primary result code (0 where the
// failure did not come from the engine, such as a column that does not
// convert) and its message (for an aborting trigger, the trigger's text).
struct Sqlite {
    int code = 0;
    std::string message;
    friend bool operator==(const Sqlite&, const Sqlite&) = default;
};
struct LockPoisoned {
    friend bool operator==(const LockPoisoned&, const LockPoisoned&) = default;
};
struct InvalidId {
    std::string text;  // the parser's message
    friend bool operator==(const InvalidId&, const InvalidId&) = default;
};
struct PathAlreadyRegistered {
    types::project_model::ProjectId project_id;
    std::string path;
    friend bool operator==(const PathAlreadyRegistered&, const PathAlreadyRegistered&) = default;
};
struct RevisionConflict {
    types::project_model::RevisionNumber expected;
    types::project_model::RevisionNumber actual;
    friend bool operator==(const RevisionConflict&, const RevisionConflict&) = default;
};
// A request or key that breaks a rule of the repository.
struct InvalidOperation {
    std::string text;
    friend bool operator==(const InvalidOperation&, const InvalidOperation&) = default;
};
struct CommitConflict {
    types::project_model::RevisionId commit_id;
    friend bool operator==(const CommitConflict&, const CommitConflict&) = default;
};
struct SnapshotConflict {
    utils::Uuid snapshot_id;
    friend bool operator==(const SnapshotConflict&, const SnapshotConflict&) = default;
};
struct MissingRevision {
    types::project_model::DocumentId document_id;
    types::project_model::RevisionNumber revision;
    friend bool operator==(const MissingRevision&, const MissingRevision&) = default;
};
struct LegacyImportConflict {
    std::string import_key;
    friend bool operator==(const LegacyImportConflict&, const LegacyImportConflict&) = default;
};
// Stored data that cannot be what the schema allows.
struct Integrity {
    std::string text;
    friend bool operator==(const Integrity&, const Integrity&) = default;
};
struct InvalidLocation {
    std::string text;
    friend bool operator==(const InvalidLocation&, const InvalidLocation&) = default;
};
struct OwnershipConflict {
    CatalogProjectOwnership existing;
    CatalogProjectOwnership requested;
    friend bool operator==(const OwnershipConflict&, const OwnershipConflict&) = default;
};
struct TeamRequiresSync {
    friend bool operator==(const TeamRequiresSync&, const TeamRequiresSync&) = default;
};
struct MissingSyncAccount {
    friend bool operator==(const MissingSyncAccount&, const MissingSyncAccount&) = default;
};
struct LocalOnly {
    friend bool operator==(const LocalOnly&, const LocalOnly&) = default;
};
struct SyncAccountMismatch {
    std::string configured;
    std::string requested;
    friend bool operator==(const SyncAccountMismatch&, const SyncAccountMismatch&) = default;
};
struct SyncIntentConflict {
    utils::Uuid intent_id;
    friend bool operator==(const SyncIntentConflict&, const SyncIntentConflict&) = default;
};
}  // namespace repository_error

class RepositoryError {
public:
    using Kind = std::variant<
        repository_error::Sqlite, repository_error::LockPoisoned, repository_error::InvalidId,
        repository_error::PathAlreadyRegistered, repository_error::RevisionConflict,
        repository_error::InvalidOperation, repository_error::CommitConflict,
        repository_error::SnapshotConflict, repository_error::MissingRevision,
        repository_error::LegacyImportConflict, repository_error::Integrity,
        repository_error::InvalidLocation, repository_error::OwnershipConflict,
        repository_error::TeamRequiresSync, repository_error::MissingSyncAccount,
        repository_error::LocalOnly, repository_error::SyncAccountMismatch,
        repository_error::SyncIntentConflict>;

    template <class K>
        requires std::is_constructible_v<Kind, K&&>
    RepositoryError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

    const Kind& kind() const { return kind_; }
    template <class K>
    const K* as() const {
        return std::get_if<K>(&kind_);
    }
    // The display text, such as "invalid document operation: …".
    std::string to_string() const;

    friend bool operator==(const RepositoryError&, const RepositoryError&) = default;

private:
    Kind kind_;
};

}  // namespace tavik::state::local_project_repository
