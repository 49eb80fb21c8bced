#include "support/product_server/zervq_farm_routes.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "support/product_server/stand_in.hpp"
#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

struct StandInZervqFarm::State {
    mutable std::mutex mutex;
    nlohmann::json tasks = nlohmann::json::array();
    std::map<std::string, HttpReply> results;  // "{job}/{index}" → reply
    std::size_t jobs = 0;
    std::size_t references = 0;
};

namespace {

// Job ids count up, written as version-4 UUIDs.
std::string job_uuid(std::size_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n);
    return text;
}

}  // namespace

std::shared_ptr<StandInZervqFarm> StandInZervqFarm::install(ProductServerStandIn& server) {
    auto farm = std::shared_ptr<StandInZervqFarm>(new StandInZervqFarm());
    farm->state_ = std::make_shared<State>();
    std::weak_ptr<State> weak = farm->state_;

    server.add_route("GET", "/api/farm/tasks", [weak](const HttpRequest&) {
        auto state = weak.lock();
        if (!state) return error_reply(503, "farm gone");
        std::lock_guard lock(state->mutex);
        return json_reply(200, {{"tasks", state->tasks}});
    });
    server.add_route("POST", "/api/farm/jobs", [weak](const HttpRequest& request) {
        auto state = weak.lock();
        if (!state) return error_reply(503, "farm gone");
        if (request.header("X-PC-Monitor") != "dashboard") return error_reply(400, "missing monitor header");
        if (request.headers_named("Content-Type") != std::vector<std::string>{"application/json"}) {
            return error_reply(400, "a job is JSON");
        }
        nlohmann::json job = nlohmann::json::parse(request.body, nullptr, false);
        if (job.is_discarded()) return error_reply(400, "a job is JSON");
        std::lock_guard lock(state->mutex);
        return json_reply(200, {{"job_id", job_uuid(++state->jobs)}, {"status", "queued"}, {"job", job}});
    });
    const auto reference = [weak](const HttpRequest& request) {
        auto state = weak.lock();
        if (!state) return error_reply(503, "farm gone");
        const auto types = request.headers_named("Content-Type");
        if (types.size() != 1 || (types[0] != "image/png" && types[0] != "image/jpeg" && types[0] != "image/webp")) {
            return error_reply(415, "a reference is one PNG, JPEG or WebP picture");
        }
        if (request.body.empty()) return error_reply(400, "empty reference");
        std::lock_guard lock(state->mutex);
        return json_reply(200, {{"reference_id", "ref-" + std::to_string(++state->references)},
                                {"bytes", request.body.size()},
                                {"content_type", types[0]}});
    };
    server.add_route("POST", "/api/farm/references", reference);
    server.add_route("PUT", "/api/farm/references", reference);
    server.add_route("GET", "/api/farm/results/{}/{}", [weak](const HttpRequest& request) {
        auto state = weak.lock();
        if (!state) return error_reply(503, "farm gone");
        const auto segments = path_segments(request.path);
        const std::string key =
            std::string(segments[segments.size() - 2]) + "/" + std::string(segments[segments.size() - 1]);
        std::lock_guard lock(state->mutex);
        auto found = state->results.find(key);
        if (found == state->results.end()) return error_reply(404, "no such result");
        return found->second;
    });
    return farm;
}

void StandInZervqFarm::set_tasks(nlohmann::json tasks) {
    std::lock_guard lock(state_->mutex);
    state_->tasks = std::move(tasks);
}

void StandInZervqFarm::put_result(const std::string& job_id, std::size_t index, std::string bytes,
                                  std::string content_type) {
    HttpReply reply;
    reply.body = std::move(bytes);
    reply.content_type = std::move(content_type);
    std::lock_guard lock(state_->mutex);
    state_->results[job_id + "/" + std::to_string(index)] = std::move(reply);
}

std::size_t StandInZervqFarm::jobs_accepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobs;
}

}  // namespace tavik::test
