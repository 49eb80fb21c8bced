#include "support/product_server/agent_chat_routes.hpp"

#include <cctype>
#include <mutex>
#include <string_view>
#include <tuple>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

namespace {

std::string agent_chat_unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            const std::string hex(text.substr(i + 1, 2));
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded segments of the request's path.
std::vector<std::string> agent_chat_segments(const HttpRequest& request) {
    std::string_view path = request.target;
    path = path.substr(0, path.find('?'));
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        out.push_back(agent_chat_unescape(path.substr(start, end == std::string_view::npos ? path.npos : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

nlohmann::json agent_chat_body(const HttpRequest& request) {
    return nlohmann::json::parse(request.body, nullptr, false);
}

}  // namespace

struct StandInAgentChat::State {
    ProductServerStandIn* server = nullptr;
    mutable std::mutex mutex;
    std::vector<nlohmann::json> sessions;
    int next_session = 1;
    std::map<std::tuple<std::string, std::string, std::string>, nlohmann::json> memory;
    std::map<std::string, nlohmann::json> cards;
    int card_clock = 0;
    std::map<std::pair<std::string, std::string>, std::string> media;
    std::size_t downloads = 0;
    std::vector<nlohmann::json> steers;

    bool known(const HttpRequest& request) const { return server->account_of(request).has_value(); }
};

std::shared_ptr<StandInAgentChat> StandInAgentChat::install(ProductServerStandIn& server) {
    auto chat = std::shared_ptr<StandInAgentChat>(new StandInAgentChat());
    chat->state_ = std::make_shared<State>();
    auto state = chat->state_;
    state->server = &server;
    const auto guarded = [state](auto serve) {
        return [state, serve](const HttpRequest& request) -> HttpReply {
            if (!state->known(request)) return json_reply(401, {{"detail", "not signed in"}});
            std::lock_guard lock(state->mutex);
            return serve(*state, request);
        };
    };

    server.add_route("POST", "/v0/agent/sessions", guarded([](State& s, const HttpRequest& request) {
        const auto body = agent_chat_body(request);
        if (!body.is_object() || !body.contains("project_id")) return json_reply(422, {{"detail", "project_id"}});
        const std::string at = "2026-01-0" + std::to_string(s.next_session % 9 + 1) + "T00:00:00Z";
        nlohmann::json session = {{"session_id", "sess-" + std::to_string(s.next_session++)},
                                  {"project_id", body["project_id"]},
                                  {"title", body.value("title", std::string("New chat"))},
                                  {"created_at", at},
                                  {"updated_at", at}};
        s.sessions.push_back(session);
        return json_reply(200, session);
    }));
    server.add_route("GET", "/v0/agent/sessions/{}", guarded([](State& s, const HttpRequest& request) {
        const auto project = agent_chat_segments(request).at(3);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& session : s.sessions) {
            if (session["project_id"] == project) list.push_back(session);
        }
        return json_reply(200, list);
    }));
    server.add_route("DELETE", "/v0/agent/sessions/{}/delete", guarded([](State& s, const HttpRequest& request) {
        const auto id = agent_chat_segments(request).at(3);
        const auto before = s.sessions.size();
        std::erase_if(s.sessions, [&](const nlohmann::json& session) { return session["session_id"] == id; });
        if (s.sessions.size() == before) return json_reply(404, {{"detail", "no such session"}});
        return json_reply(200, nlohmann::json::object());
    }));
    server.add_route("GET", "/v0/agent/memory", guarded([](State& s, const HttpRequest& request) {
        const auto store = request.query_param("store").value_or("");
        const auto project = request.query_param("project_id").value_or("");
        const auto query = request.query_param("query").value_or("");
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [key, entry] : s.memory) {
            if (std::get<0>(key) != store || std::get<1>(key) != project) continue;
            const std::string content = entry["content"];
            if (!query.empty() && std::get<2>(key).find(query) == std::string::npos &&
                content.find(query) == std::string::npos) {
                continue;
            }
            entries.push_back({{"key", std::get<2>(key)}, {"content", content}, {"revision", entry["revision"]}});
        }
        return json_reply(200, {{"entries", entries}});
    }));
    server.add_route("PUT", "/v0/agent/memory", guarded([](State& s, const HttpRequest& request) {
        const auto body = agent_chat_body(request);
        if (!body.is_object()) return json_reply(422, {{"detail", "body"}});
        const auto key = std::tuple{body.value("store", ""), body.value("project_id", ""), body.value("key", "")};
        const auto it = s.memory.find(key);
        const unsigned current = it == s.memory.end() ? 0u : it->second["revision"].get<unsigned>();
        if (body.value("expected_revision", 0u) != current) {
            return json_reply(409, {{"detail", "revision mismatch"}, {"revision", current}});
        }
        if (body.value("delete", false)) {
            if (it != s.memory.end()) s.memory.erase(it);
            return json_reply(200, {{"deleted", true}});
        }
        s.memory[key] = {{"content", body.value("content", "")}, {"revision", current + 1}};
        return json_reply(200, {{"revision", current + 1}});
    }));
    server.add_route("GET", "/v0/agent/history/{}/cards", guarded([](State& s, const HttpRequest& request) {
        const auto id = agent_chat_segments(request).at(3);
        const auto it = s.cards.find(id);
        if (it == s.cards.end()) return json_reply(200, {{"graph", nullptr}, {"updated_at", nullptr}});
        return json_reply(200, it->second);
    }));
    server.add_route("PUT", "/v0/agent/history/{}/cards", guarded([](State& s, const HttpRequest& request) {
        const auto id = agent_chat_segments(request).at(3);
        const auto body = agent_chat_body(request);
        if (!body.is_object()) return json_reply(422, {{"detail", "body"}});
        const auto it = s.cards.find(id);
        if (it != s.cards.end() && body["base_updated_at"] != it->second["updated_at"]) {
            return json_reply(409, {{"detail", "stale"}});
        }
        nlohmann::json stored = {{"graph", body["graph"]}, {"updated_at", "t" + std::to_string(++s.card_clock)}};
        s.cards[id] = stored;
        return json_reply(200, stored);
    }));
    server.add_route("GET", "/v0/agent/history/{}/media", guarded([](State& s, const HttpRequest& request) {
        const auto id = agent_chat_segments(request).at(3);
        nlohmann::json media = nlohmann::json::array();
        for (const auto& [key, bytes] : s.media) {
            if (key.first == id) media.push_back(key.second);
        }
        return json_reply(200, {{"media", media}});
    }));
    server.add_route("GET", "/v0/agent/history/{}/media/{}", guarded([](State& s, const HttpRequest& request) {
        const auto segments = agent_chat_segments(request);
        const auto it = s.media.find({segments.at(3), segments.at(5)});
        if (it == s.media.end()) return json_reply(404, {{"detail", "no such media"}});
        ++s.downloads;
        HttpReply reply;
        reply.body = it->second;
        return reply;
    }));
    server.add_route("PATCH", "/v0/agent/history/{}/media/{}", guarded([](State&, const HttpRequest& request) {
        const auto segments = agent_chat_segments(request);
        const auto body = agent_chat_body(request);
        if (!body.is_object() || !body.contains("metadata")) return json_reply(422, {{"detail", "metadata"}});
        return json_reply(200, {{"media_id", segments.at(5)}, {"metadata", body["metadata"]}});
    }));
    server.add_route("POST", "/v0/agent/sessions/{}/jobs/{}/cancel", guarded([](State&, const HttpRequest& request) {
        const auto segments = agent_chat_segments(request);
        return json_reply(200, {{"cancelled", segments.at(5)},
                                {"forfeit_started", request.query_param("forfeit_started") == "true"}});
    }));
    server.add_route("POST", "/v0/agent/chat/steer", guarded([](State& s, const HttpRequest& request) {
        s.steers.push_back(agent_chat_body(request));
        return json_reply(200, {{"accepted", true}});
    }));
    return chat;
}

void StandInAgentChat::put_media(std::string session_id, std::string media_id, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    state_->media[{std::move(session_id), std::move(media_id)}] = std::move(bytes);
}

std::size_t StandInAgentChat::media_downloads() const {
    std::lock_guard lock(state_->mutex);
    return state_->downloads;
}

std::vector<nlohmann::json> StandInAgentChat::steer_bodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->steers;
}

std::optional<nlohmann::json> StandInAgentChat::memory_entry(const std::string& store, const std::string& project_id,
                                                             const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->memory.find({store, project_id, key});
    if (it == state_->memory.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavik::test
