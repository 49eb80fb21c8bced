#include "support/product_server/production_tracker_routes.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

struct StandInProductionTracker::State {
    mutable std::mutex mutex;
    std::map<std::string, production_tracker::TrackerBoard, std::less<>> boards;
    std::vector<std::string> requests;
    std::size_t commits = 0;
    // Per project, oldest first: one record per applied operation.
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> activity;
    std::size_t imports = 0;
    bool down = false;
};

namespace {

HttpReply tracker_reply(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

// Out of reach: the connection ends before a byte of the answer, as when
// the network is gone; the client sees a network failure, not a status.
HttpReply tracker_unreachable() {
    HttpReply cut;
    cut.status = 200;
    cut.content_type = "application/json";
    cut.body = std::string(256, ' ');
    cut.cut_after = 0;
    return cut;
}

std::string tracker_project_of(const HttpRequest& request) {
    const auto segments = path_segments(request.path);
    return segments.size() > 4 ? std::string(segments[4]) : std::string();
}

// "delivery_package.create" is about a delivery package; "shot.update" about a shot.
std::string tracker_entity_kind(std::string_view kind) { return std::string(kind.substr(0, kind.find('.'))); }

std::string tracker_entity_id(const nlohmann::json& op) {
    for (const char* member : {"shot_id", "task_id", "version_id", "note_id", "playlist_id", "package_id"}) {
        if (op.contains(member) && op[member].is_string()) return op[member].get<std::string>();
    }
    for (const char* owner : {"shot", "task", "version", "note", "playlist", "package"}) {
        if (!op.contains(owner) || !op[owner].is_object()) continue;
        for (const auto& [name, value] : op[owner].items()) {
            if (name.ends_with("_id") && name != "created_by_user_id" && value.is_string()) {
                return value.get<std::string>();
            }
        }
    }
    return "vocabulary";
}

nlohmann::json tracker_changes(const nlohmann::json& op) {
    return op.contains("patch") ? op["patch"] : nlohmann::json();
}

void tracker_log(StandInProductionTracker::State& state, const production_tracker::TrackerBoard& board,
                 const std::string& project, const std::string& commit_id, const std::string& operation_id,
                 std::uint64_t index, const std::string& kind, const std::string& actor, const std::string& entity_id,
                 nlohmann::json changes) {
    auto& log = state.activity[project];
    const std::uint64_t revision = board.snapshot.at("revision").get<std::uint64_t>();
    log.push_back({{"activity_id", "act-" + std::to_string(revision) + "-" + std::to_string(index)},
                   {"document_id", board.snapshot.value("document_id", "doc")},
                   {"project_id", project},
                   {"commit_id", commit_id},
                   {"operation_id", operation_id},
                   {"operation_index", index},
                   {"revision", revision},
                   {"kind", kind},
                   {"actor_user_id", actor},
                   {"entity_kind", tracker_entity_kind(kind)},
                   {"entity_id", entity_id},
                   {"entity_code", nullptr},
                   {"summary", kind + " by " + actor},
                   {"changes", std::move(changes)},
                   {"occurred_at", board.now}});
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
    if (state.down) return tracker_unreachable();
    const auto board = state.boards.find(project);
    if (board == state.boards.end()) return tracker_reply(404, "no production board");
    auto answer = board->second.commit(body, *account);
    if (answer.status == 200) {
        ++state.commits;
        nlohmann::json operations = nlohmann::json::array();
        if (body.contains("operations") && body["operations"].is_array()) {
            operations = body["operations"];
        } else if (body.contains("operation")) {
            operations.push_back(body["operation"]);
        }
        std::uint64_t index = 0;
        for (const auto& op : operations) {
            if (!op.is_object()) continue;
            tracker_log(state, board->second, project, body.value("commit_id", ""), op.value("operation_id", ""),
                        index++, op.value("kind", ""), *account, tracker_entity_id(op), tracker_changes(op));
        }
    }
    return json_reply(answer.status, answer.body);
}

// Reviewed import rows applied as one commit: created and updated shots go
// through the board's own apply, skips change nothing; the import is one
// operation of the log, about the import's receipt.
HttpReply tracker_import(ProductServerStandIn& host, StandInProductionTracker::State& state,
                         const HttpRequest& request) {
    const auto account = host.account_of(request);
    if (!account) return tracker_reply(401, "not authenticated");
    const std::string project = tracker_project_of(request);
    const auto team = host.team_project(project);
    if (team && team->access == "view") return tracker_reply(403, "view-only access");
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    const bool formed = body.is_object() && body.contains("receipt") && body["receipt"].is_string() &&
                        body.contains("rows") && body["rows"].is_array() && body.contains("expected_revision") &&
                        body["expected_revision"].is_number_unsigned() && body.contains("operation_id");
    if (!formed) return tracker_reply(422, "import body must hold a receipt, an expected revision and rows");
    std::lock_guard lock(state.mutex);
    state.requests.push_back("POST imports/apply?" + request.query);
    if (state.down) return tracker_unreachable();
    const auto board = state.boards.find(project);
    if (board == state.boards.end()) return tracker_reply(404, "no production board");
    if (board->second.snapshot.at("revision") != body.at("expected_revision")) {
        return json_reply(409, {{"code", "revision_conflict"}, {"detail", "revision_conflict"}});
    }
    nlohmann::json operations = nlohmann::json::array();
    std::size_t created = 0;
    std::size_t updated = 0;
    for (const auto& row : body.at("rows")) {
        const std::string action = row.value("action", "");
        const std::string id = body.value("operation_id", "") + ":" + std::to_string(operations.size());
        if (action == "create") {
            operations.push_back({{"kind", "shot.create"}, {"operation_id", id}, {"shot", row.at("shot")}});
            ++created;
        } else if (action == "update") {
            operations.push_back({{"kind", "shot.update"},
                                  {"operation_id", id},
                                  {"shot_id", row.at("shot_id")},
                                  {"patch", row.at("patch")},
                                  {"expected_field_revisions", row.at("expected_field_revisions")}});
            ++updated;
        } else if (action != "skip") {
            return tracker_reply(422, "unknown import row action");
        }
    }
    nlohmann::json commit = {{"commit_id", body.value("commit_id", "")},
                             {"expected_revision", body.at("expected_revision")},
                             {"operations", std::move(operations)}};
    auto answer = board->second.commit(commit, *account);
    if (answer.status != 200) return json_reply(answer.status, answer.body);
    ++state.imports;
    tracker_log(state, board->second, project, body.value("commit_id", ""), body.value("operation_id", ""), 0,
                "import.apply", *account, body.at("receipt").get<std::string>(),
                nlohmann::json{{"created", created}, {"updated", updated},
                               {"skipped", body.at("rows").size() - created - updated}});
    return json_reply(200, answer.body);
}

std::optional<std::uint64_t> tracker_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (fault != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

using LogPosition = std::tuple<std::uint64_t, std::uint64_t>;

LogPosition tracker_position(const nlohmann::json& entry) {
    return {entry.at("revision").get<std::uint64_t>(), entry.at("operation_index").get<std::uint64_t>()};
}

// One page of the log, newest first, from just below `cursor` (the last
// position of the previous page), with the filters the query names.
HttpReply tracker_activity(ProductServerStandIn& host, StandInProductionTracker::State& state,
                           const HttpRequest& request) {
    if (!host.account_of(request)) return tracker_reply(401, "not authenticated");
    std::lock_guard lock(state.mutex);
    state.requests.push_back("GET activity?" + request.query);
    if (state.down) return tracker_unreachable();
    const std::string project = tracker_project_of(request);
    if (!state.boards.contains(project)) return tracker_reply(404, "no production board");
    std::optional<LogPosition> below;
    if (const auto cursor = request.query_param("cursor")) {
        const auto colon = cursor->find(':');
        const auto revision = tracker_number(std::string_view(*cursor).substr(0, colon));
        const auto index =
            colon == std::string::npos ? std::nullopt : tracker_number(std::string_view(*cursor).substr(colon + 1));
        if (!revision || !index) return tracker_reply(422, "bad cursor");
        below = LogPosition{*revision, *index};
    }
    std::size_t limit = 50;
    if (const auto asked = request.query_param("limit")) {
        const auto value = tracker_number(*asked);
        if (!value || *value < 1 || *value > 200) return tracker_reply(422, "bad limit");
        limit = static_cast<std::size_t>(*value);
    }
    const auto matches = [&](const nlohmann::json& entry) {
        for (const char* filter : {"kind", "entity_kind", "entity_id", "actor_user_id"}) {
            const auto wanted = request.query_param(filter);
            if (wanted && entry.at(filter) != *wanted) return false;
        }
        return !below || tracker_position(entry) < *below;
    };
    nlohmann::json items = nlohmann::json::array();
    bool more = false;
    const auto& log = state.activity[project];
    for (auto entry = log.rbegin(); entry != log.rend(); ++entry) {
        if (!matches(*entry)) continue;
        if (items.size() == limit) {
            more = true;
            break;
        }
        items.push_back(*entry);
    }
    nlohmann::json cursor;
    if (more) {
        const auto [revision, index] = tracker_position(items.back());
        cursor = std::to_string(revision) + ":" + std::to_string(index);
    }
    return json_reply(200, {{"items", std::move(items)}, {"next_cursor", std::move(cursor)}, {"has_more", more}});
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
        if (state->down) return tracker_unreachable();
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
    server.add_route("POST", "/v0/collab/projects/{}/production/imports/apply",
                     [state, host](const HttpRequest& request) { return tracker_import(*host, *state, request); });
    server.add_route("GET", "/v0/collab/projects/{}/production/activity",
                     [state, host](const HttpRequest& request) { return tracker_activity(*host, *state, request); });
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

std::size_t StandInProductionTracker::imports_taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->imports;
}

nlohmann::json StandInProductionTracker::activity(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->activity.find(project_id);
    return found == state_->activity.end() ? nlohmann::json::array() : nlohmann::json(found->second);
}

void StandInProductionTracker::set_down(bool down) {
    std::lock_guard lock(state_->mutex);
    state_->down = down;
}

std::vector<std::string> StandInProductionTracker::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tavik::test
