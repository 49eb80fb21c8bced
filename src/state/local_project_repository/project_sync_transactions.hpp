#pragma once
// The shared steps of the commits that carry Project Sync bookkeeping: the
// base revision written into an intent's payload, and the acknowledgement
// of a document state that came from the server. Neither locks nor begins:
// both run inside the caller's transaction.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

// The intent half of a commit with a sync intent. A retried call repeats
// the intent id.
struct SyncIntentRequest {
    utils::Uuid intent_id;
    std::string account_id;
    nlohmann::json payload;  // an object, as the engine will send it
};

// What an accepted server state records as the document's sync head.
struct RemoteDocumentHead {
    std::string_view account_id;
    std::string_view server_origin;
    std::string_view content_hash;
    types::project_model::RevisionNumber remote_revision_number;
};

// Sets "expected_revision" of the payload, and "base_revision" of each of
// its operations, to `base`.
sqlite::Result<> apply_remote_base_revision(nlohmann::json& payload, types::project_model::RevisionNumber base);

// Marks the project synced under the head's account and server and moves
// the document's head to the server revision. A repeated commit
// (`created` false) moves nothing.
sqlite::Result<> acknowledge_remote_document_in_transaction(const sqlite::Connection& connection,
                                                            std::string_view project_id,
                                                            const types::project_model::DocumentId& document_id,
                                                            types::project_model::RevisionNumber local_revision,
                                                            bool created, const RemoteDocumentHead& head);

}  // namespace tavik::state::local_project_repository
