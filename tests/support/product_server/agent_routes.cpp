// The stand-in's agent runtime routes: local turns with their hold and
// record, the server-side tool and frame calls, tool results, steering and
// the subscription runtime's configuration and account catalogue. Each answers 401 without a known
// bearer and 422 for a body that is not the object its route reads; tests
// script other statuses (403, 204, 404 …) per request.

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

using State = ProductServerStandIn::State;

// Runs `serve` with the parsed object body for a known bearer.
template <typename F>
HttpReply with_body(State& state, const HttpRequest& request, F serve) {
    if (!state.account_of(request)) return error_reply(401, "not authenticated");
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(422, "JSON object body required");
    return serve(body);
}

bool labels_video(const HttpRequest& request) { return request.header("X-Tavik-Video-Label-Ids") == "1"; }

HttpReply serve_turn(State& state, const HttpRequest& request) {
    return with_body(state, request, [&](const nlohmann::json& body) {
        nlohmann::json turn{{"session_id", body.value("session_id", "sess-1")},
                            {"system_prompt", "You edit video."},
                            {"message", body.value("message", "")},
                            {"tools", nlohmann::json::array({{{"name", "timeline_read"},
                                                              {"description", "Reads the timeline"},
                                                              {"input_schema", {{"type", "object"}}},
                                                              {"executor", "server"}}})}};
        // Images only for a client that says it takes them in the answer.
        if (request.header("X-Tavik-Local-Image-Inputs") == "1") {
            turn["images"] = nlohmann::json::array({{{"mime", "image/png"}, {"data_b64", "iVBORw0K"}}});
        }
        return json_reply(200, turn);
    });
}

HttpReply serve_record(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json& body) {
        for (const char* key : {"content", "provider", "session_id", "tools"}) {
            if (!body.contains(key)) return error_reply(422, std::string("missing ") + key);
        }
        return json_reply(200, nlohmann::json::object());
    });
}

// No hold unless a test scripts one.
HttpReply serve_hold(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json&) { return error_reply(404, "no hold"); });
}

HttpReply serve_tool(State& state, const HttpRequest& request) {
    return with_body(state, request, [&](const nlohmann::json& body) {
        if (!labels_video(request)) return error_reply(400, "video label ids required");
        if (!body.contains("request") || !body["request"].is_object()) return error_reply(422, "request required");
        return json_reply(200, nlohmann::json{{"result", body.value("name", "") + " ran"}});
    });
}

HttpReply serve_frames(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json& body) {
        const auto frames = body.find("frames");
        if (frames == body.end() || !frames->is_array()) return error_reply(422, "frames required");
        auto images = nlohmann::json::array();
        for (const auto& frame : *frames) {
            images.push_back({{"mime", "image/jpeg"}, {"data_b64", "frame:" + frame.value("local_image_id", "")}});
        }
        return json_reply(200, nlohmann::json{{"images", images}});
    });
}

HttpReply serve_tool_result(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json& body) {
        if (!body.contains("tool_call_id") || !body.contains("result")) return error_reply(422, "tool result required");
        return json_reply(200, nlohmann::json{{"received", true}});
    });
}

// The multipart chat still of a session: numbered media ids.
HttpReply serve_chat_media(State& state, const HttpRequest& request) {
    if (!state.account_of(request)) return error_reply(401, "not authenticated");
    if (request.header("Content-Type").rfind("multipart/form-data", 0) != 0) {
        return error_reply(422, "multipart body required");
    }
    ++state.chat_media_uploads;
    return json_reply(201, nlohmann::json{{"media_id", "chat-media-" + std::to_string(state.chat_media_uploads)}});
}

HttpReply serve_prepare_input(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json& body) {
        return json_reply(200, nlohmann::json{{"message", "steer: " + body.value("input_id", "")},
                                              {"images", nlohmann::json::array()}});
    });
}

HttpReply serve_record_input(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json&) {
        return json_reply(200, nlohmann::json{{"accepted", true}});
    });
}

HttpReply serve_subscription_configuration(State& state, const HttpRequest& request) {
    if (!state.account_of(request)) return error_reply(401, "not authenticated");
    return json_reply(200, nlohmann::json{{"providers", nlohmann::json::array({"chatgpt"})}, {"version", 1}});
}

// Opens a subscription turn on the model the body names: the route in the
// catalogue's own form (as `serve_subscription_catalog` publishes it), a
// turn without tools under roomy budgets, and the message as the input.
HttpReply serve_subscription_turn(State& state, const HttpRequest& request) {
    if (!state.account_of(request)) return error_reply(401, "not authenticated");
    return with_body(state, request, [](const nlohmann::json& body) {
        if (!body.contains("model") || !body["model"].is_string()) return error_reply(422, "model required");
        const std::string model = body["model"];
        const nlohmann::json route{{"id", model},
                                   {"catalog_id", "chatgpt/" + model},
                                   {"provider", "openai"},
                                   {"provider_model", model},
                                   {"billing_source", "provider_subscription"},
                                   {"label", model},
                                   {"description", nlohmann::json::object()},
                                   {"current", true},
                                   {"vision", false},
                                   {"effort_levels", nlohmann::json::array()},
                                   {"legacy_ids", nlohmann::json::array()}};
        const nlohmann::json budget{{"rounds", 8}, {"seconds", 600}};
        const nlohmann::json turn{{"session_id", body.value("session_id", "sess-subscription")},
                                  {"system_prompt", "Be brief."},
                                  {"message", body.value("message", "")},
                                  {"images", nlohmann::json::array()},
                                  {"tools", nlohmann::json::array()},
                                  {"limits", {{"default", budget}, {"skill", budget}, {"skill_now", false}}},
                                  {"gate_tools", nlohmann::json::array()}};
        const nlohmann::json input = nlohmann::json::array(
            {{{"role", "user"}, {"content", body.value("message", "")}}});
        return json_reply(200, nlohmann::json{{"route", route}, {"turn", turn}, {"input", input}});
    });
}

// Publishes, for the account named in the body, one model per listed slug
// (the server's own route form) and a lease naming the account.
HttpReply serve_subscription_catalog(State& state, const HttpRequest& request) {
    return with_body(state, request, [](const nlohmann::json& body) {
        if (!body.contains("account_key") || !body["account_key"].is_string() || !body.contains("models") ||
            !body["models"].is_array()) {
            return error_reply(422, "account_key and models required");
        }
        nlohmann::json models = nlohmann::json::array();
        for (const auto& listed : body["models"]) {
            if (listed.is_object() && listed.contains("slug") && listed["slug"].is_string()) {
                const std::string slug = listed["slug"];
                models.push_back({{"id", slug},
                                  {"catalog_id", "chatgpt/" + slug},
                                  {"provider", "openai"},
                                  {"provider_model", slug},
                                  {"billing_source", "provider_subscription"},
                                  {"label", listed.value("display_name", slug)},
                                  {"description", nlohmann::json::object()},
                                  {"current", true},
                                  {"vision", false},
                                  {"effort_levels", nlohmann::json::array()},
                                  {"legacy_ids", nlohmann::json::array()}});
            }
        }
        const std::string key = body["account_key"];
        return json_reply(200, nlohmann::json{{"account_key", key}, {"models", models},
                                              {"catalog_lease", "lease-" + key.substr(0, 8)}});
    });
}

}  // namespace

void ProductServerStandIn::State::add_agent_routes() {
    State* state = this;
    const auto bind = [state](HttpReply (*serve)(State&, const HttpRequest&)) {
        return [state, serve](const HttpRequest& r) { return serve(*state, r); };
    };
    route("POST", "/v0/agent/local-runtime/turn", bind(&serve_turn));
    route("POST", "/v0/agent/local-runtime/record", bind(&serve_record));
    route("POST", "/v0/agent/local-runtime/hold", bind(&serve_hold));
    route("POST", "/v0/agent/local-runtime/tool", bind(&serve_tool));
    route("POST", "/v0/agent/local-runtime/frames", bind(&serve_frames));
    route("POST", "/v0/agent/chat/tool_result", bind(&serve_tool_result));
    route("POST", "/v0/agent/chat/prepare-input", bind(&serve_prepare_input));
    route("POST", "/v0/agent/history/{}/media", bind(&serve_chat_media));
    route("POST", "/v0/agent/chat/record-input", bind(&serve_record_input));
    route("GET", "/v0/agent/subscription-runtime/configuration", bind(&serve_subscription_configuration));
    route("POST", "/v0/agent/subscription-runtime/catalog", bind(&serve_subscription_catalog));
    route("POST", "/v0/agent/subscription-runtime/turn", bind(&serve_subscription_turn));
}

}  // namespace tavik::test
