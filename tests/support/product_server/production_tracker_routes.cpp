#include "support/product_server/production_tracker_routes.hpp"

#include <map>
#include <mutex>

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

struct StandInProductionTracker::State {
    mutable std::mutex mutex;
    std::map<std::string, production_tracker::TrackerBoard, std::less<>> boards;
    std::vector<std::string> requests;
    std::size_t commits = 0;
};

namespace {

HttpReply tracker_reply(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

std::string tracker_project_of(const HttpRequest& request) {
    const auto segments = path_segments(request.path);
    return segments.size() > 4 ? std::string(segments[4]) : std::string();
}

HttpReply tracker_commit(ProductServerStandIn& host, StandInProductionTracker::State& state,
                         const HttpRequest& request, std::string_view kind) {
    const auto account = host.account_of(request);
    if (!account) return tracker_reply(401, "not authenticated");
    const std::string project = tracker_project_of(request);
    const auto team = host.team_project(project);
    if (team && team->access == "view") return tracker_reply(403, "view-only access");
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return tracker_reply(422, "commit body must be an object");
    const bool review = kind == "reviews";
    if (review != body.contains("operation")) return tracker_reply(422, "wrong commit form for the endpoint");
    std::lock_guard lock(state.mutex);
    state.requests.push_back("POST " + std::string(kind) + "?" + request.query);
    const auto board = state.boards.find(project);
    if (board == state.boards.end()) return tracker_reply(404, "no production board");
    auto answer = board->second.commit(body, *account);
    if (answer.status == 200) ++state.commits;
    return json_reply(answer.status, answer.body);
}

}  // namespace

std::shared_ptr<StandInProductionTracker> StandInProductionTracker::install(ProductServerStandIn& server) {
    auto tracker = std::make_shared<StandInProductionTracker>();
    tracker->state_ = std::make_shared<State>();
    auto state = tracker->state_;
    ProductServerStandIn* host = &server;
    server.add_route("GET", "/v0/collab/projects/{}/production", [state, host](const HttpRequest& request) {
        if (!host->account_of(request)) return tracker_reply(401, "not authenticated");
        std::lock_guard lock(state->mutex);
        state->requests.push_back("GET production?" + request.query);
        const auto board = state->boards.find(tracker_project_of(request));
        if (board == state->boards.end()) return tracker_reply(404, "no production board");
        return json_reply(200, board->second.snapshot);
    });
    for (const std::string kind : {"commits", "reviews"}) {
        server.add_route("POST", "/v0/collab/projects/{}/production/" + kind,
                         [state, host, kind](const HttpRequest& request) {
                             return tracker_commit(*host, *state, request, kind);
                         });
    }
    return tracker;
}

void StandInProductionTracker::put(const std::string& project_id, nlohmann::json snapshot) {
    std::lock_guard lock(state_->mutex);
    state_->boards[project_id].snapshot = std::move(snapshot);
}

nlohmann::json StandInProductionTracker::board(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->boards.find(project_id);
    return found == state_->boards.end() ? nlohmann::json() : found->second.snapshot;
}

std::size_t StandInProductionTracker::commits_taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->commits;
}

std::vector<std::string> StandInProductionTracker::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tavik::test
