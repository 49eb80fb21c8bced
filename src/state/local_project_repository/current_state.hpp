#pragma once
// The materialised head state of each document (document_current_states):
// written with every commit, read at the head in one row read and one parse,
// and rebuilt from the latest checkpoint and the later patches when the row
// is missing, stale or damaged.
//
// These functions take no lock and begin no transaction: the caller holds
// the repository's connection and, for writes, its transaction.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/document_snapshot.hpp"

namespace tavik::state::local_project_repository::current_state {

using types::project_model::DocumentId;
using types::project_model::DocumentSnapshot;
using types::project_model::RevisionNumber;

sqlite::Result<> write_current_state_json(const sqlite::Connection& connection, const DocumentId& document,
                                          RevisionNumber revision, std::string_view state_json,
                                          std::string_view content_hash, std::string_view updated_at);
sqlite::Result<> write_current_state(const sqlite::Connection& connection, const DocumentId& document,
                                     RevisionNumber revision, const nlohmann::json& state,
                                     std::string_view content_hash, std::string_view updated_at);

struct DocumentMetadata {
    RevisionNumber head;
    std::uint32_t schema_version = 0;
};
sqlite::Result<DocumentMetadata> document_metadata(const sqlite::Connection& connection,
                                                   const DocumentId& document);

// The state of `revision`: the latest full checkpoint at or below it with
// every later patch applied; none without a checkpoint. A revision number
// missing between the checkpoint and `revision` is an integrity failure.
sqlite::Result<std::optional<nlohmann::json>> materialize_revision_state(const sqlite::Connection& connection,
                                                                         const DocumentId& document,
                                                                         RevisionNumber revision);

sqlite::Result<DocumentSnapshot> recover_current_snapshot(const sqlite::Connection& connection,
                                                          const DocumentId& document,
                                                          std::uint32_t schema_version,
                                                          RevisionNumber revision);

// The document at its head; a missing, stale or unparsable row is rebuilt
// and written back (only while the head is still the one rebuilt).
sqlite::Result<DocumentSnapshot> load_current_snapshot(const sqlite::Connection& connection,
                                                       const DocumentId& document, std::uint32_t schema_version,
                                                       RevisionNumber head);

// Gives every document with no row one, rebuilt at its head.
sqlite::Result<> backfill_missing_current_states(const sqlite::Connection& connection);

}  // namespace tavik::state::local_project_repository::current_state
