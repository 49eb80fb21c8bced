#pragma once
// The stand-in tracker's own board: applies a commit body the way a server
// does, with revision preconditions and advancing revisions (the device's
// preview apply does neither). Written from the operation table on its own,
// so tests that compare the device with it do not agree with themselves.
// Kinds: shot.create, shot.update, shot.purge (with what hangs off the
// shot), note.resolve, note.create (the server fills in author, time and
// the first revisions).

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test::production_tracker {

struct CommitAnswer {
    int status = 200;
    nlohmann::json body;  // a commit result, or {"code", "detail"}
};

struct TrackerBoard {
    nlohmann::json snapshot;              // ProductionDocumentSnapshot as JSON
    std::set<std::string> commit_ids;     // every commit id applied
    std::string now = "2027-03-01T12:00:00Z";

    // Applies `body` ({commit_id, expected_revision, operations|operation})
    // whole or not at all; a conflict is 409 with a code ending "_conflict".
    CommitAnswer commit(const nlohmann::json& body, const std::string& user);
};

}  // namespace tavik::test::production_tracker
