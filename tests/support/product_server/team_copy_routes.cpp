#include "support/product_server/team_copy_routes.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

namespace {

HttpReply team_copy_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

// The stand-in also runs as its own program without the application's
// libraries, so it hashes with OpenSSL directly.
std::string team_copy_sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 0xf];
    }
    return out;
}

// "/v0/projects/{p}/…" → p.
std::string team_copy_project_of(std::string_view path) {
    constexpr std::string_view kPrefix = "/v0/projects/";
    std::string_view rest = path.substr(kPrefix.size());
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

struct StandInTeamCopy::State {
    mutable std::mutex mutex;
    std::map<std::string, std::map<std::string, std::string>> files;
    std::optional<std::size_t> hold_after;
    bool drop_next = false;
    std::optional<nlohmann::json> ack;
    std::size_t received = 0;
    std::size_t stored = 0;
    std::vector<nlohmann::json> requests;

    HttpReply upload(const HttpRequest& request) {
        ++received;
        if (hold_after && stored >= *hold_after) {
            hold_after.reset();
            return delayed(team_copy_refusal(503, "held"), std::chrono::minutes(5));
        }
        if (drop_next) {
            drop_next = false;
            return team_copy_refusal(503, "dropped");
        }
        const auto team = request.query_param("team_id");
        if (!team || team->empty()) return team_copy_refusal(400, "team_id is required");
        if (request.header("Content-Length") != std::to_string(request.body.size())) {
            return team_copy_refusal(411, "Content-Length does not match the body");
        }
        const std::string path = request.path;
        const std::string sha = path.substr(path.rfind('/') + 1);
        if (team_copy_sha256_hex(request.body) != sha) return team_copy_refusal(422, "content does not match its sha256");
        files[team_copy_project_of(path)][sha] = request.body;
        ++stored;
        return json_reply(200, {{"file_id", "copy-" + sha}, {"sha256", sha}, {"size_bytes", request.body.size()}});
    }

    HttpReply copy(const HttpRequest& request) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        requests.push_back(body);
        if (ack) return json_reply(200, *ack);
        if (!body.is_object()) return team_copy_refusal(422, "a JSON body is required");
        return json_reply(200, {{"project_id", body.value("project_id", "")},
                                {"team_id", body.value("team_id", "")},
                                {"name", body.value("name", "")},
                                {"sync_state", "ready"}});
    }
};

std::shared_ptr<StandInTeamCopy> StandInTeamCopy::install(ProductServerStandIn& server) {
    auto routes = std::make_shared<StandInTeamCopy>();
    routes->state_ = std::make_shared<State>();
    auto state = routes->state_;
    ProductServerStandIn* host = &server;
    server.add_route("PUT", "/v0/projects/{}/team-copy-files/{}", [state, host](const HttpRequest& request) {
        if (!host->account_of(request)) return team_copy_refusal(401, "not signed in");
        std::lock_guard lock(state->mutex);
        return state->upload(request);
    });
    server.add_route("POST", "/v0/projects/{}/team-copy", [state, host](const HttpRequest& request) {
        if (!host->account_of(request)) return team_copy_refusal(401, "not signed in");
        std::lock_guard lock(state->mutex);
        return state->copy(request);
    });
    return routes;
}

void StandInTeamCopy::hold_upload_after(std::size_t stored) {
    std::lock_guard lock(state_->mutex);
    state_->hold_after = stored;
}

void StandInTeamCopy::drop_next_upload() {
    std::lock_guard lock(state_->mutex);
    state_->drop_next = true;
}

void StandInTeamCopy::set_acknowledgement(std::optional<nlohmann::json> ack) {
    std::lock_guard lock(state_->mutex);
    state_->ack = std::move(ack);
}

std::map<std::string, std::string> StandInTeamCopy::files(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->files.find(project_id);
    return found == state_->files.end() ? std::map<std::string, std::string>{} : found->second;
}

std::size_t StandInTeamCopy::uploads_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::size_t StandInTeamCopy::uploads_stored() const {
    std::lock_guard lock(state_->mutex);
    return state_->stored;
}

std::vector<nlohmann::json> StandInTeamCopy::copy_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tavik::test
