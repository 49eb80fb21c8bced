#include "support/product_server/creative_asset_routes.hpp"

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

using json = nlohmann::json;

// The path segment `index` segments from the end.
std::string creative_segment(const HttpRequest& request, std::size_t from_end) {
    const auto segments = path_segments(request.path);
    return std::string(segments[segments.size() - 1 - from_end]);
}

json creative_body(const HttpRequest& request) {
    if (request.body.empty()) return nullptr;
    return json::parse(request.body, nullptr, false);
}

// The scope fields of a space request: from the query, else the body.
json echo_scope(const HttpRequest& request) {
    json answer = json::object();
    const json body = creative_body(request);
    for (const char* key : {"project_id", "shot_id", "task_id"}) {
        if (auto value = request.query_param(key)) {
            answer[key] = *value;
        } else if (body.is_object() && body.contains(key)) {
            answer[key] = body[key];
        }
    }
    return answer;
}

}  // namespace

void add_creative_asset_routes(ProductServerStandIn& server) {
    // Routes answer only a known bearer, as the server does.
    auto guarded = [&server](ProductServerStandIn::Handler handler) {
        return [&server, handler = std::move(handler)](const HttpRequest& request) {
            if (!server.account_of(request)) return error_reply(401, "not authenticated");
            return handler(request);
        };
    };
    const std::string root = "/v0/creative-assets";
    server.add_route("GET", root, guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"items", json::array()}, {"query", r.query}});
                     }));
    server.add_route("POST", root, guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"created", creative_body(r)}});
                     }));
    server.add_route("GET", root + "/{}", guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"asset_id", creative_segment(r, 0)},
                                                     {"space", {{"kind", "personal"}}}});
                     }));
    server.add_route("PATCH", root + "/{}", guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"asset_id", creative_segment(r, 0)}, {"patch", creative_body(r)}});
                     }));
    server.add_route("DELETE", root + "/{}", guarded([](const HttpRequest&) { return HttpReply{204, ""}; }));
    for (const char* tail : {"/restore", "/grants"}) {
        server.add_route("POST", root + "/{}" + tail, guarded([](const HttpRequest& r) {
                             return json_reply(200, json{{"asset_id", creative_segment(r, 1)}, {"body", creative_body(r)}});
                         }));
    }
    server.add_route("POST", root + "/{}/media", guarded([](const HttpRequest& r) {
                         std::string file;
                         for (const auto& part : r.form_parts) {
                             if (part.name == "file") file = part.filename;
                         }
                         return json_reply(200, json{{"asset_id", creative_segment(r, 1)}, {"file", file}});
                     }));
    server.add_route("POST", root + "/{}/copies", guarded([](const HttpRequest& r) {
                         const json body = creative_body(r);
                         return json_reply(200, json{{"asset_id", "copy-" + creative_segment(r, 1)},
                                                     {"space", body.value("destination", json())}});
                     }));
    server.add_route("GET", root + "/generations", guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"items", json::array()},
                                                     {"asset_id", r.query_param("asset_id").value_or("")}});
                     }));
    server.add_route("GET", root + "/generations/{}", guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"task_id", creative_segment(r, 0)}});
                     }));
    server.add_route("POST", root + "/generations/{}/retry",
                     guarded([](const HttpRequest&) { return HttpReply{204, ""}; }));

    const std::string spaces = root + "/spaces";
    auto echo = guarded([](const HttpRequest& r) { return json_reply(200, echo_scope(r)); });
    for (const char* method : {"GET", "PUT"}) server.add_route(method, spaces + "/personal-shots", echo);
    for (const char* path : {"/personal-shots/bootstrap", "/shot-results/import"}) {
        server.add_route("POST", spaces + path, echo);
    }
    for (const char* path : {"/shot-results", "/shot-result-usage", "/shot-library/thumbnails",
                             "/shot-results/generations"}) {
        server.add_route("GET", spaces + path, echo);
    }
    server.add_route("PATCH", spaces + "/shot-results/selection", echo);
    server.add_route("DELETE", spaces + "/shot-results/{}", echo);
    auto echo_task = guarded([](const HttpRequest& r) {
        json answer = echo_scope(r);
        const bool retry = r.path.ends_with("/retry");
        answer["task_id"] = creative_segment(r, retry ? 1 : 0);
        return json_reply(200, answer);
    });
    server.add_route("GET", spaces + "/shot-results/generations/{}", echo_task);
    server.add_route("POST", spaces + "/shot-results/generations/{}/retry", echo_task);
    server.add_route("GET", spaces + "/shot-results/{}/media", guarded([](const HttpRequest& r) {
                         return HttpReply{200, "result " + creative_segment(r, 1), "image/png"};
                     }));
    server.add_route("POST", spaces + "/shot-results/upload", guarded([](const HttpRequest& r) {
                         json answer = json::object();
                         for (const auto& part : r.form_parts) {
                             answer[part.name] = part.name == "file" ? part.filename : part.content;
                         }
                         return json_reply(200, answer);
                     }));

    const std::string nodes = "/v0/collab/projects/{}/prompt-nodes";
    server.add_route("GET", nodes, guarded([](const HttpRequest& r) {
                         return json_reply(200, json::array({{{"id", "n1"}, {"project", creative_segment(r, 1)}}}));
                     }));
    server.add_route("PATCH", nodes + "/{}", guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"id", creative_segment(r, 0)}, {"patch", creative_body(r)}});
                     }));
    server.add_route("DELETE", nodes + "/{}", guarded([](const HttpRequest& r) {
                         return json_reply(200, json{{"deleted", creative_segment(r, 0)}});
                     }));
}

}  // namespace tavik::test
