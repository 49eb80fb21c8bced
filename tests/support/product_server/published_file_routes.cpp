#include "support/product_server/published_file_routes.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "support/product_server/stand_in.hpp"
#include "utils/hash.hpp"

namespace tavik::test {

struct StandInPublishedFiles::State {
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> records;  // by published file id
    std::map<std::string, std::string> contents;
    std::optional<std::string> owner_team;
    std::size_t uploads = 0;
    int next = 1;
    std::string base_url;
};

namespace {

using Json = nlohmann::json;

HttpReply published_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = utils::hex_digit_value(text[i + 1]);
            const int lo = utils::hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The n-th segment of the path as sent (0: "v0"), escapes decoded.
std::string sent_segment(const HttpRequest& request, std::size_t n) {
    std::string_view target = request.target.empty() ? std::string_view(request.path) : std::string_view(request.target);
    target = target.substr(0, target.find('?'));
    std::vector<std::string_view> parts;
    std::size_t at = 1;
    while (at <= target.size()) {
        const auto slash = target.find('/', at);
        const auto end = slash == std::string_view::npos ? target.size() : slash;
        parts.push_back(target.substr(at, end - at));
        at = end + 1;
    }
    return n < parts.size() ? percent_decoded(parts[n]) : std::string();
}

std::string sha256_of(std::string_view bytes) {
    utils::Sha256 hasher;
    hasher.update(bytes);
    return utils::hex(hasher.finish());
}

constexpr std::string_view kStamp = "2027-01-02T10:00:00Z";

Json new_record(const std::string& id, const std::string& project, const std::optional<std::string>& team,
                const std::string& creator, const Json& stage) {
    return {{"published_file_id", id},
            {"project_id", project},
            {"owner_team_id", team ? Json(*team) : Json(nullptr)},
            {"authority", "team-remote"},
            {"transfer_id", stage.value("transfer_id", "")},
            {"display_name", stage.value("display_name", "")},
            {"content_type", stage.value("content_type", "")},
            {"content_hash", stage.value("declared_sha256", "")},
            {"size_bytes", stage.value("declared_size_bytes", std::uint64_t{0})},
            {"status", "staged"},
            {"created_by_user_id", creator},
            {"created_at", kStamp},
            {"updated_at", kStamp},
            {"verified_at", nullptr},
            {"ready_at", nullptr},
            {"trashed_at", nullptr},
            {"local_path", nullptr}};
}

void make_ready(Json& record) {
    record["status"] = "ready";
    record["verified_at"] = kStamp;
    record["ready_at"] = kStamp;
}

}  // namespace

std::shared_ptr<StandInPublishedFiles> StandInPublishedFiles::install(ProductServerStandIn& server) {
    auto files = std::make_shared<StandInPublishedFiles>();
    files->state_ = std::make_shared<State>();
    auto state = files->state_;
    state->base_url = server.base_url();
    ProductServerStandIn* host = &server;
    const std::string base = "/v0/collab/projects/{}/published-files";

    // Runs `answer` with the signed-in account, the project and the record
    // of segment 5 (the file) when `with_file` is set, under the lock.
    using Answer = std::function<HttpReply(const std::string& account, const std::string& project, Json* record,
                                           const HttpRequest& request)>;
    auto guarded = [state, host](bool with_file, Answer answer) {
        return [state, host, with_file, answer = std::move(answer)](const HttpRequest& request) {
            const auto account = host->account_of(request);
            if (!account) return published_refusal(401, "not signed in");
            const std::string project = sent_segment(request, 3);
            std::lock_guard lock(state->mutex);
            Json* record = nullptr;
            if (with_file) {
                auto found = state->records.find(sent_segment(request, 5));
                if (found == state->records.end() || found->second["project_id"] != project) {
                    return published_refusal(404, "no such published file");
                }
                record = &found->second;
            }
            return answer(*account, project, record, request);
        };
    };

    server.add_route("POST", base + "/stage", guarded(false, [state](const std::string& account, const std::string& project,
                                                                     Json*, const HttpRequest& request) {
        const Json stage = Json::parse(request.body, nullptr, false);
        if (!stage.is_object() || !stage.contains("transfer_id")) return published_refusal(422, "bad stage body");
        for (const auto& [id, record] : state->records) {
            if (record["project_id"] == project && record["transfer_id"] == stage["transfer_id"]) {
                return json_reply(200, record);
            }
        }
        const std::string id = "pf-" + std::to_string(state->next++);
        state->records[id] = new_record(id, project, state->owner_team, account, stage);
        return json_reply(200, state->records[id]);
    }));
    server.add_route("PUT", base + "/{}/content", guarded(true, [state](const std::string&, const std::string&,
                                                                        Json* record, const HttpRequest& request) {
        ++state->uploads;
        if (request.body.size() != (*record)["size_bytes"].get<std::uint64_t>() ||
            sha256_of(request.body) != (*record)["content_hash"]) {
            return published_refusal(422, "content does not match the declared hash and size");
        }
        state->contents[(*record)["published_file_id"]] = request.body;
        if ((*record)["status"] == "staged") {
            (*record)["status"] = "verified";
            (*record)["verified_at"] = kStamp;
        }
        return json_reply(200, *record);
    }));
    server.add_route("POST", base + "/{}/ready",
                     guarded(true, [](const std::string&, const std::string&, Json* record, const HttpRequest&) {
                         if ((*record)["status"] == "staged") return published_refusal(409, "not verified yet");
                         make_ready(*record);
                         return json_reply(200, *record);
                     }));
    auto listing = [state](bool trashed) {
        return [state, trashed](const std::string&, const std::string& project, Json*, const HttpRequest&) {
            Json out = Json::array();
            for (const auto& [id, record] : state->records) {
                if (record["project_id"] != project || record["status"] != "ready") continue;
                if (record["trashed_at"].is_null() == trashed) continue;
                out.push_back(record);
            }
            return json_reply(200, out);
        };
    };
    server.add_route("GET", base, guarded(false, listing(false)));
    server.add_route("GET", base + "/{}",
                     guarded(true, [](const std::string&, const std::string&, Json* record, const HttpRequest&) {
                         return json_reply(200, *record);
                     }));
    server.add_route("GET", base + "/trash", guarded(false, listing(true)));
    server.add_route("PATCH", base + "/{}",
                     guarded(true, [](const std::string&, const std::string&, Json* record, const HttpRequest& request) {
                         const Json body = Json::parse(request.body, nullptr, false);
                         if (!body.is_object() || !body.contains("display_name") || !body["display_name"].is_string()) {
                             return published_refusal(422, "display_name is required");
                         }
                         (*record)["display_name"] = body["display_name"];
                         return json_reply(200, *record);
                     }));
    server.add_route("GET", base + "/{}/download",
                     guarded(true, [state](const std::string&, const std::string&, Json* record, const HttpRequest&) {
                         const std::string id = (*record)["published_file_id"];
                         return json_reply(200, {{"published_file_id", id},
                                                 {"download_url", state->base_url + "/published-content/" + id},
                                                 {"expires_in_seconds", 300}});
                     }));
    server.add_route("POST", base + "/{}/trash",
                     guarded(true, [](const std::string& account, const std::string&, Json* record, const HttpRequest&) {
                         (*record)["trashed_at"] = kStamp;
                         (*record)["trashed_by"] = account;
                         return json_reply(200, *record);
                     }));
    server.add_route("POST", base + "/{}/restore",
                     guarded(true, [](const std::string&, const std::string&, Json* record, const HttpRequest&) {
                         (*record)["trashed_at"] = nullptr;
                         record->erase("trashed_by");
                         return json_reply(200, *record);
                     }));
    server.add_route("DELETE", base + "/{}",
                     guarded(true, [state](const std::string&, const std::string&, Json* record, const HttpRequest&) {
                         const std::string id = (*record)["published_file_id"];
                         state->contents.erase(id);
                         state->records.erase(id);
                         HttpReply done;
                         done.status = 204;
                         return done;
                     }));
    server.add_route("GET", "/published-content/{}", [state](const HttpRequest& request) {
        std::lock_guard lock(state->mutex);
        auto found = state->contents.find(sent_segment(request, 1));
        if (found == state->contents.end()) return published_refusal(404, "no such content");
        HttpReply reply;
        reply.status = 200;
        reply.body = found->second;
        return reply;
    });
    return files;
}

void StandInPublishedFiles::set_owner_team(std::optional<std::string> team_id) {
    std::lock_guard lock(state_->mutex);
    state_->owner_team = std::move(team_id);
}

std::string StandInPublishedFiles::put_ready_file(const std::string& project_id, const std::string& display_name,
                                                  std::string content) {
    std::lock_guard lock(state_->mutex);
    const std::string id = "pf-" + std::to_string(state_->next++);
    const nlohmann::json stage = {{"transfer_id", "seeded-" + id},
                                  {"display_name", display_name},
                                  {"content_type", "application/octet-stream"},
                                  {"declared_sha256", sha256_of(content)},
                                  {"declared_size_bytes", content.size()}};
    auto record = new_record(id, project_id, state_->owner_team, "acct-seed", stage);
    make_ready(record);
    state_->records[id] = std::move(record);
    state_->contents[id] = std::move(content);
    return id;
}

nlohmann::json StandInPublishedFiles::record(const std::string& published_file_id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->records.find(published_file_id);
    return found == state_->records.end() ? nlohmann::json() : found->second;
}

void StandInPublishedFiles::replace_content(const std::string& published_file_id, std::string content) {
    std::lock_guard lock(state_->mutex);
    state_->contents[published_file_id] = std::move(content);
}

std::size_t StandInPublishedFiles::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

}  // namespace tavik::test
