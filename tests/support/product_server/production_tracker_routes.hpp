#pragma once
// A team project's production board as the product server keeps it, added
// to a stand-in on demand:
//
//   GET  /v0/collab/projects/{id}/production?{query}           the snapshot
//   POST /v0/collab/projects/{id}/production/commits?{query}   a commit body
//   POST /v0/collab/projects/{id}/production/reviews?{query}   a review body
//   POST /v0/collab/projects/{id}/production/imports/apply?{query}  reviewed rows
//   GET  /v0/collab/projects/{id}/production/activity[?{query}]     a log page
//
// Commits apply whole or not at all (TrackerBoard): revision preconditions,
// 409 {"code": "..._conflict"} bodies, a repeated commit id answered
// "commit_id_conflict" even when the server applied it before. 401 without a
// known bearer, 404 for a board the stand-in does not hold, 403 for writes
// while the team project's access is "view". Every query seen is recorded.
// An import checks the board revision it expects (409 "revision_conflict")
// and applies its create and update rows as one commit. Every applied
// operation, and every import, is one record of the activity log, paged
// newest first by (revision, operation index) with the query's filters.
// While "down", every route cuts its connection before answering: the
// client meets a network failure, as with a server out of reach.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/product_server/production_tracker_board.hpp"

namespace tavik::test {

class ProductServerStandIn;

class StandInProductionTracker {
public:
    static std::shared_ptr<StandInProductionTracker> install(ProductServerStandIn& server);

    // The board of `project_id` (a ProductionDocumentSnapshot as JSON).
    void put(const std::string& project_id, nlohmann::json snapshot);
    nlohmann::json board(const std::string& project_id) const;
    std::size_t commits_taken() const;
    std::size_t imports_taken() const;
    // The log of `project_id`, oldest first.
    nlohmann::json activity(const std::string& project_id) const;
    void set_down(bool down);
    // "GET production?…", "POST commits?…", in the order received.
    std::vector<std::string> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
