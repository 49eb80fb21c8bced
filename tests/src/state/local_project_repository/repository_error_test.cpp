// The display texts callers show for the repository's errors.

#include "state/local_project_repository/repository_error.hpp"

#include <gtest/gtest.h>

namespace tavik::state::local_project_repository {
namespace {

namespace e = repository_error;
using types::project_model::DocumentId;
using types::project_model::RevisionNumber;

TEST(RepositoryErrors, DisplayTexts) {
    const auto document = DocumentId::parse("22222222-2222-4222-8222-222222222222").value();
    const struct {
        RepositoryError error;
        const char* text;
    } rows[] = {
        {e::Sqlite{19, "invalid project ownership"}, "SQLite project repository failed: invalid project ownership"},
        {e::LockPoisoned{}, "project repository lock was poisoned"},
        {e::RevisionConflict{RevisionNumber{3}, RevisionNumber{4}},
         "document revision conflict: expected RevisionNumber(3), actual RevisionNumber(4)"},
        {e::MissingRevision{document, RevisionNumber{7}},
         "document 22222222-2222-4222-8222-222222222222 has no revision RevisionNumber(7)"},
        {e::OwnershipConflict{CatalogProjectOwnership::personal(), CatalogProjectOwnership::team("t\"1")},
         "project ownership conflict: existing Personal, requested Team { team_id: \"t\\\"1\" }"},
        {e::OwnershipConflict{CatalogProjectOwnership::unknown(), CatalogProjectOwnership::personal()},
         "project ownership conflict: existing Unknown, requested Personal"},
        {e::LegacyImportConflict{"key-1"}, "legacy import key-1 was retried with different source content"},
        {e::InvalidLocation{"cannot create app data directory /x: Permission denied (os error 13)"},
         "invalid project location: cannot create app data directory /x: Permission denied (os error 13)"},
        {e::SyncAccountMismatch{"a", "b"}, "Project Sync account mismatch: configured a, requested b"},
        {e::LocalOnly{}, "project is local only and cannot enqueue sync work"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.error.to_string(), row.text);
}

}  // namespace
}  // namespace tavik::state::local_project_repository
