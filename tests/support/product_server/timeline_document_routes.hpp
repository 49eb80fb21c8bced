#pragma once
// The live timeline document of a synced project as the product server
// keeps it: one document per project with a revision that every accepted
// transaction raises by one, and the stream of operations each transaction
// appended. Installed on a stand-in, these routes take the place of the
// generic sync-document routes for the kind "timeline":
//
//   GET  /v0/collab/projects/{p}/documents/timeline          the snapshot
//                     {"document_id", "project_id", "revision",
//                     "schema_version", "state", "content_hash",
//                     "committed_at", "saved_at"}, or 404
//   POST …/documents/timeline                                {"document_id",
//                     "schema_version", "initial_state", "content_hash"}:
//                     the document at revision 0; 409 when one exists
//   GET  …/documents/timeline/head                          {"revision",
//                     "content_hash", "committed_at", "saved_at"}, or 404
//   GET  …/documents/timeline/operations?after_revision=r   every operation
//                     record ({"revision", "operation_id", "base_revision",
//                     "payload"}) of the revisions after r, in order
//   GET  …/documents/timeline/sequence-revisions            {"revision",
//                     "sequences": {sequence id: the revision of the last
//                     transaction that named it}}
//   POST …/documents/timeline/bootstrap                     {"expected_revision",
//                     "content_hash", "normalized_state"}: the state
//                     replaced at one revision more; the new snapshot
//   POST …/documents/timeline/commits                       a transaction
//                     {"commit_id", "expected_revision", "content_hash",
//                     "operations", ["snapshot"]}: {"applied": true,
//                     "revision"} one past the head. A commit id seen before
//                     answers {"applied": false} with the revision it made,
//                     whatever the head is now; 409 "revision conflict"
//                     when "expected_revision" is not the head; the new
//                     state is the "snapshot" when sent, else the
//                     transaction's "patch" applied to the head (409
//                     "project_document_patch_base_conflict" when its
//                     "base_hash" is not the head's hash or the patch does
//                     not apply); 422 for a transaction written with another
//                     operation schema than the one required
//
// Every route answers 401 without a known bearer and 403 for a project the
// stand-in holds under another owner. Content hashes are checked (422) when
// the test hands in the hash function.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInTimelineDocuments {
public:
    // Serves the routes above on `server` for as long as `server` lives;
    // install after StandInSyncDocuments when a test uses both.
    static std::shared_ptr<StandInTimelineDocuments> install(ProductServerStandIn& server);

    void check_hashes_with(std::function<std::string(const nlohmann::json&)> hash);
    // Transactions must name this operation schema (none: any).
    void require_operation_schema(std::optional<std::string> schema_hash);

    // A document as a test puts it there: {"document_id", "revision",
    // "schema_version", "state", "content_hash"[, "saved_at"]}; no stream.
    void put(const std::string& project_id, nlohmann::json document);
    // The snapshot as stored, or null.
    nlohmann::json document(const std::string& project_id) const;
    // The operation records of the project, in order.
    nlohmann::json operations(const std::string& project_id) const;
    // Commit bodies as they arrived (accepted or not), in order.
    nlohmann::json received_commits(const std::string& project_id) const;
    // Commits the stand-in accepted: {"commit_id", "revision"}, in order.
    nlohmann::json accepted_commits(const std::string& project_id) const;
    // Runs a commit body as if another device had posted it: the status
    // and the answer's body.
    std::pair<int, nlohmann::json> commit(const std::string& project_id, const nlohmann::json& body);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
