// The stand-in's generation routes: a model catalogue per kind that names
// the kind it was asked for, and a task store that knows no task until a
// test scripts one.

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

using State = ProductServerStandIn::State;

// The last path segment: the kind or task id the request named.
std::string generation_route_tail(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void State::add_generation_routes() {
    route("GET", "/v0/generation-models/{}", [this](const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        return json_reply(200, nlohmann::json{{"kind", generation_route_tail(request.path)},
                                              {"models", nlohmann::json::array()}});
    });
    route("GET", "/v0/tasks/{}", [this](const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        return error_reply(404, "task not found");
    });
}

}  // namespace tavik::test
