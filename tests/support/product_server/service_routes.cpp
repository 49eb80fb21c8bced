// The stand-in's application-service routes: uploads, onboarding,
// preferences, consents, notifications, naming, feedback, notices and
// release notes.

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

using State = ProductServerStandIn::State;

// Runs `serve` for a known bearer, else 401.
template <typename F>
HttpReply signed_in(State& state, const HttpRequest& request, F serve) {
    auto user = state.account_of(request);
    if (!user) return error_reply(401, "not authenticated");
    return serve(*user);
}

HttpReply serve_upload(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        for (const auto& part : request.form_parts) {
            if (part.name != "file") continue;
            const std::string name = part.filename.empty() ? std::string("upload") : part.filename;
            return json_reply(200, nlohmann::json{{"url", state.server.url("/files/" + name)},
                                                  {"s3_key", "uploads/" + name}});
        }
        return error_reply(422, "part \"file\" required");
    });
}

HttpReply serve_preferences_get(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        std::lock_guard lock(state.mutex);
        return json_reply(200, nlohmann::json{{"preferences", state.preferences}});
    });
}

HttpReply serve_preferences_put(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("preferences") || !body["preferences"].is_object()) {
            return error_reply(422, "preferences object required");
        }
        std::lock_guard lock(state.mutex);
        for (const auto& [key, value] : body["preferences"].items()) state.preferences[key] = value;
        return json_reply(200, nlohmann::json{{"preferences", state.preferences}});
    });
}

HttpReply serve_onboarding_progress(State& state, const HttpRequest& request) {
    return signed_in(state, request, [](const std::string&) {
        return json_reply(200, nlohmann::json{{"generated", false}, {"agent_requested", false}});
    });
}

HttpReply serve_onboarding_sample(State& state, const HttpRequest& request) {
    return signed_in(state, request, [](const std::string&) { return error_reply(404, "no sample"); });
}

HttpReply serve_consents(State& state, const HttpRequest& request) {
    return signed_in(state, request, [](const std::string&) {
        return json_reply(200, nlohmann::json{{"types", nlohmann::json::array({"terms", "privacy"})}});
    });
}

HttpReply serve_overlay_split(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string prompt = body.is_object() ? body.value("prompt", std::string()) : std::string();
        return json_reply(200, nlohmann::json{{"has_overlay", false},
                                              {"background_prompt", prompt},
                                              {"overlays", nlohmann::json::array()},
                                              {"kept_in_scene_text", nlohmann::json::array()},
                                              {"confidence", 0.5},
                                              {"rationale", "stand-in"}});
    });
}

HttpReply serve_notifications(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        std::lock_guard lock(state.mutex);
        return json_reply(200, state.notifications);
    });
}

HttpReply serve_notifications_read(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(state.mutex);
        auto& items = state.notifications["items"];
        const bool all = request.path.ends_with("/read-all");
        long long unread = 0;
        for (auto& item : items) {
            bool hit = all;
            if (!all && body.is_object() && body.contains("ids") && body["ids"].is_array()) {
                for (const auto& id : body["ids"]) hit = hit || (item.contains("id") && item["id"] == id);
            }
            if (hit && item.value("read_at", nlohmann::json()).is_null()) item["read_at"] = "2026-12-01T12:00:00Z";
            if (item.value("read_at", nlohmann::json()).is_null()) ++unread;
        }
        state.notifications["unread_count"] = unread;
        return json_reply(200, nlohmann::json{{"unread_count", unread}});
    });
}

HttpReply serve_naming(State& state, const HttpRequest& request) {
    return signed_in(state, request, [&](const std::string&) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string prompt = body.is_object() ? body.value("prompt", std::string()) : std::string();
        return json_reply(200, nlohmann::json{{"name", "Node " + prompt.substr(0, 16)}});
    });
}

// Feedback is accepted without an account, as error reports are.
HttpReply serve_feedback(State& state, const HttpRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return error_reply(400, "feedback body must be JSON");
    std::lock_guard lock(state.mutex);
    state.feedback.push_back(body);
    nlohmann::json answer{{"ok", true}};
    if (body.is_object() && body.contains("incident_id")) answer["id"] = body["incident_id"];
    return json_reply(200, answer);
}

HttpReply serve_notices(State&, const HttpRequest&) {
    return json_reply(200, nlohmann::json{{"notices", nlohmann::json::array()}});
}

HttpReply serve_release_notes(State&, const HttpRequest&) { return error_reply(404, "no release notes"); }

}  // namespace

void ProductServerStandIn::State::add_service_routes() {
    State* self = this;
    auto bind = [self](HttpReply (*serve)(State&, const HttpRequest&)) {
        return [self, serve](const HttpRequest& r) { return serve(*self, r); };
    };
    route("POST", "/v0/files/upload", bind(&serve_upload));
    route("GET", "/v0/preferences", bind(&serve_preferences_get));
    route("PUT", "/v0/preferences", bind(&serve_preferences_put));
    route("GET", "/v0/onboarding/progress", bind(&serve_onboarding_progress));
    route("GET", "/v0/onboarding/sample", bind(&serve_onboarding_sample));
    route("GET", "/v0/consents", bind(&serve_consents));
    route("POST", "/v0/consents", bind(&serve_consents));
    route("POST", "/v0/prompt/overlay-split", bind(&serve_overlay_split));
    route("GET", "/v0/notifications", bind(&serve_notifications));
    route("POST", "/v0/notifications/read", bind(&serve_notifications_read));
    route("POST", "/v0/notifications/read-all", bind(&serve_notifications_read));
    route("POST", "/v0/naming/node", bind(&serve_naming));
    route("POST", "/v0/feedback", bind(&serve_feedback));
    route("GET", "/v0/app/notices", bind(&serve_notices));
    route("GET", "/v0/app/release-notes", bind(&serve_release_notes));
}

}  // namespace tavik::test
