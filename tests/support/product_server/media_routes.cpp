// The collaboration media index of the stand-in and its edit routes.

#include "support/product_server/stand_in_state.hpp"

#include <algorithm>
#include <variant>

namespace tavik::test {

namespace {

using State = ProductServerStandIn::State;
using Entries = std::vector<nlohmann::json>;

auto find_path(Entries& entries, const std::string& rel_path) {
    return std::ranges::find_if(entries, [&](const nlohmann::json& e) { return e.value("rel_path", "") == rel_path; });
}

struct MediaRoutes {
    State& state;

    // The index the request's project id names, with the account checked
    // first; the caller holds the mutex.
    std::variant<State::MediaIndex*, HttpReply> index_of(const HttpRequest& request) {
        const auto parts = path_segments(request.path);  // "", v0, collab, projects, {id}, media, …
        auto it = state.media.find(parts[4]);
        if (it != state.media.end()) return &it->second;
        // A project the server holds has an index from the start, empty
        // until a file is bound; only a project it does not know is 404.
        if (!state.projects.contains(parts[4]) && !state.team_projects.contains(parts[4])) {
            return error_reply(404, "project not found");
        }
        return &state.media[std::string(parts[4])];
    }

    template <class Edit>
    HttpReply locked(const HttpRequest& request, Edit edit) {
        auto user = state.account_of(request);
        if (!user) return error_reply(401, "not authenticated");
        std::lock_guard lock(state.mutex);
        auto index = index_of(request);
        if (auto* reply = std::get_if<HttpReply>(&index)) return *reply;
        return edit(*std::get<State::MediaIndex*>(index), *user);
    }

    static std::optional<std::string> text_field(const HttpRequest& request, const char* key) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
        return body[key].get<std::string>();
    }

    HttpReply list(const HttpRequest& request) {
        return locked(request, [](State::MediaIndex& index, const std::string&) {
            return json_reply(200, nlohmann::json{{"media", index.live}});
        });
    }
    HttpReply list_trash(const HttpRequest& request) {
        return locked(request, [](State::MediaIndex& index, const std::string&) {
            return json_reply(200, nlohmann::json{{"media", index.trash}});
        });
    }
    HttpReply rekey(const HttpRequest& request) {
        auto from = text_field(request, "from_rel_path");
        auto to = text_field(request, "to_rel_path");
        if (!from || !to) return error_reply(422, "invalid rekey body");
        return locked(request, [&](State::MediaIndex& index, const std::string&) {
            auto it = find_path(index.live, *from);
            if (it == index.live.end()) return error_reply(404, "media not found");
            if (find_path(index.live, *to) != index.live.end()) return error_reply(409, "target exists");
            (*it)["rel_path"] = *to;
            return json_reply(200, nlohmann::json::object());
        });
    }
    HttpReply trash(const HttpRequest& request) {
        auto rel = text_field(request, "rel_path");
        if (!rel) return error_reply(422, "invalid trash body");
        return locked(request, [&](State::MediaIndex& index, const std::string& user) {
            auto it = find_path(index.live, *rel);
            if (it == index.live.end()) return error_reply(404, "media not found");
            nlohmann::json entry = *it;
            index.live.erase(it);
            entry["trashed_at"] = state.next_time();
            entry["trashed_by"] = user;
            index.trash.push_back(std::move(entry));
            return json_reply(200, nlohmann::json::object());
        });
    }
    HttpReply restore(const HttpRequest& request) {
        auto rel = text_field(request, "rel_path");
        if (!rel) return error_reply(422, "invalid restore body");
        return locked(request, [&](State::MediaIndex& index, const std::string&) {
            auto it = find_path(index.trash, *rel);
            if (it == index.trash.end()) return error_reply(404, "media not in trash");
            nlohmann::json entry = *it;
            index.trash.erase(it);
            entry.erase("trashed_at");
            entry.erase("trashed_by");
            index.live.push_back(std::move(entry));
            return json_reply(200, nlohmann::json::object());
        });
    }
    HttpReply purge(const HttpRequest& request) {
        auto rel = request.query_param("rel_path");
        if (!rel) return error_reply(422, "rel_path is required");
        return locked(request, [&](State::MediaIndex& index, const std::string&) {
            for (Entries* entries : {&index.trash, &index.live}) {
                auto it = find_path(*entries, *rel);
                if (it == entries->end()) continue;
                entries->erase(it);
                return json_reply(200, nlohmann::json::object());
            }
            return error_reply(404, "media not found");
        });
    }
    HttpReply file(const HttpRequest& request) {
        const auto parts = path_segments(request.path);  // "", media-files, {n}
        std::lock_guard lock(state.mutex);
        const std::size_t n = std::strtoul(std::string(parts[2]).c_str(), nullptr, 10);
        if (n >= state.media_files.size()) return error_reply(404, "no such file");
        HttpReply reply;
        reply.body = state.media_files[n];
        return reply;
    }
};

}  // namespace

void ProductServerStandIn::State::add_media_routes() {
    auto routes = std::make_shared<MediaRoutes>(MediaRoutes{*this});
    route("GET", "/v0/collab/projects/{}/media", [routes](const HttpRequest& r) { return routes->list(r); });
    route("DELETE", "/v0/collab/projects/{}/media", [routes](const HttpRequest& r) { return routes->purge(r); });
    route("GET", "/v0/collab/projects/{}/media/trash", [routes](const HttpRequest& r) { return routes->list_trash(r); });
    route("POST", "/v0/collab/projects/{}/media/trash", [routes](const HttpRequest& r) { return routes->trash(r); });
    route("POST", "/v0/collab/projects/{}/media/restore", [routes](const HttpRequest& r) { return routes->restore(r); });
    route("POST", "/v0/collab/projects/{}/media/rekey", [routes](const HttpRequest& r) { return routes->rekey(r); });
    route("GET", "/media-files/{}", [routes](const HttpRequest& r) { return routes->file(r); });
}

void ProductServerStandIn::put_media(std::string project_id, std::vector<nlohmann::json> entries) {
    std::lock_guard lock(state_->mutex);
    state_->media[std::move(project_id)].live = std::move(entries);
}

void ProductServerStandIn::open_media_index(std::string project_id) {
    std::lock_guard lock(state_->mutex);
    state_->media.try_emplace(std::move(project_id));
}

nlohmann::json ProductServerStandIn::media(std::string_view project_id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->media.find(project_id);
    if (it == state_->media.end()) return nullptr;
    return nlohmann::json{{"media", it->second.live}};
}

nlohmann::json ProductServerStandIn::media_trash(std::string_view project_id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->media.find(project_id);
    if (it == state_->media.end()) return nullptr;
    return nlohmann::json{{"media", it->second.trash}};
}

std::string ProductServerStandIn::serve_media_file(std::string bytes) {
    std::size_t n = 0;
    {
        std::lock_guard lock(state_->mutex);
        n = state_->media_files.size();
        state_->media_files.push_back(std::move(bytes));
    }
    return url("/media-files/" + std::to_string(n));
}

}  // namespace tavik::test
