#include "support/product_server/personal_board_routes.hpp"

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

using json = nlohmann::json;

json personal_board_reply(const std::string& project, std::uint64_t revision, const json& document) {
    return json{{"project_id", project}, {"revision", revision}, {"document", document}};
}

}  // namespace

std::shared_ptr<StandInPersonalBoards> StandInPersonalBoards::install(ProductServerStandIn& server) {
    auto boards = std::make_shared<StandInPersonalBoards>();
    const std::string route = "/v0/creative-assets/spaces/personal-shots";
    auto guarded = [&server, boards](std::string kind) {
        return [&server, boards, kind](const HttpRequest& request) {
            if (!server.account_of(request)) return error_reply(401, "not authenticated");
            return boards->handle(request, kind);
        };
    };
    server.add_route("GET", route, guarded("GET"));
    server.add_route("PUT", route, guarded("PUT"));
    server.add_route("POST", route + "/bootstrap", guarded("POST bootstrap"));
    return boards;
}

void StandInPersonalBoards::put(const std::string& project_id, std::uint64_t revision, json document) {
    std::lock_guard guard(mutex_);
    boards_[project_id] = {revision, std::move(document)};
}

json StandInPersonalBoards::board(const std::string& project_id) const {
    std::lock_guard guard(mutex_);
    auto it = boards_.find(project_id);
    if (it == boards_.end()) return nullptr;
    return json{{"revision", it->second.first}, {"document", it->second.second}};
}

std::size_t StandInPersonalBoards::count(const std::string& kind) const {
    std::lock_guard guard(mutex_);
    auto it = counts_.find(kind);
    return it == counts_.end() ? 0 : it->second;
}

void StandInPersonalBoards::answer_stale_once() {
    std::lock_guard guard(mutex_);
    stale_once_ = true;
}

void StandInPersonalBoards::fail_bootstrap_once(std::optional<json> other) {
    std::lock_guard guard(mutex_);
    fail_bootstrap_ = true;
    other_board_ = std::move(other);
}

HttpReply StandInPersonalBoards::handle(const HttpRequest& request, const std::string& kind) {
    std::lock_guard guard(mutex_);
    ++counts_[kind];
    if (kind == "GET") {
        const std::string project = request.query_param("project_id").value_or("");
        auto it = boards_.find(project);
        if (it == boards_.end()) return error_reply(404, "not found");
        return json_reply(200, personal_board_reply(project, it->second.first, it->second.second));
    }
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("project_id") || !body["project_id"].is_string() ||
        !body.contains("document") || !body.contains("request_id")) {
        return error_reply(422, "invalid body");
    }
    const std::string project = body["project_id"];
    if (kind == "POST bootstrap") {
        if (fail_bootstrap_) {
            fail_bootstrap_ = false;
            if (other_board_) boards_[project] = {1, *other_board_};
            return error_reply(500, "bootstrap failed");
        }
        if (boards_.contains(project)) return error_reply(409, "board exists");
        boards_[project] = {1, body["document"]};
        return json_reply(200, personal_board_reply(project, 1, body["document"]));
    }
    auto it = boards_.find(project);
    if (it == boards_.end()) return error_reply(404, "not found");
    if (!body.contains("expected_revision") || body["expected_revision"] != json(it->second.first)) {
        return error_reply(409, "revision_conflict");
    }
    const std::uint64_t given = it->second.first;
    it->second = {given + 1, body["document"]};
    if (stale_once_) {
        stale_once_ = false;
        return json_reply(200, personal_board_reply(project, given, body["document"]));
    }
    return json_reply(200, personal_board_reply(project, given + 1, body["document"]));
}

}  // namespace tavik::test
