#include "support/product_server/media_describe_routes.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "support/product_server/stand_in.hpp"
#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

struct MediaDescribeTasks::State {
    mutable std::mutex mutex;
    std::deque<std::vector<DescribePoll>> scripts;          // guarded by mutex
    std::vector<DescribePoll> every;                        // guarded by mutex
    std::deque<std::pair<int, std::string>> refusals;       // guarded by mutex
    std::vector<nlohmann::json> created;                    // guarded by mutex
    std::map<std::string, std::vector<DescribePoll>> tasks;  // guarded by mutex
    std::map<std::string, std::size_t> polls;               // guarded by mutex
    std::vector<std::tuple<std::string, int, std::string>> refused_uploads;  // guarded by mutex
    std::function<void(const std::string&)> upload_seen;     // guarded by mutex
    bool upload_route = false;                               // guarded by mutex
    ProductServerStandIn* server = nullptr;
};

namespace {

nlohmann::json record(const std::string& id, const DescribePoll& poll) {
    return nlohmann::json{{"task_id", id},
                          {"type", "media_describe"},
                          {"status", poll.status},
                          {"result_metadata", poll.result_metadata ? *poll.result_metadata : nlohmann::json()},
                          {"error", poll.error ? nlohmann::json(*poll.error) : nlohmann::json()}};
}

}  // namespace

DescribePoll completed_watch(nlohmann::json answer) {
    return DescribePoll{200, "completed", nlohmann::json{{"watch", std::move(answer)}}, std::nullopt};
}
DescribePoll completed_listen(nlohmann::json answer) {
    return DescribePoll{200, "completed", nlohmann::json{{"listen", std::move(answer)}}, std::nullopt};
}
DescribePoll completed_without_metadata() { return DescribePoll{200, "completed", std::nullopt, std::nullopt}; }
DescribePoll failed_task(std::optional<std::string> error) {
    return DescribePoll{200, "failed", std::nullopt, std::move(error)};
}
DescribePoll still_running() { return DescribePoll{}; }
DescribePoll poll_error(int http_status) { return DescribePoll{http_status, "", std::nullopt, std::nullopt}; }

MediaDescribeTasks::MediaDescribeTasks(ProductServerStandIn& server) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    state->server = &server;
    server.add_route("POST", "/v0/tasks", [&server, state](const HttpRequest& request) {
        if (!server.account_of(request)) return error_reply(401, "not authenticated");
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.value("type", "") != "media_describe") return error_reply(400, "unknown task type");
        std::lock_guard guard(state->mutex);
        if (!state->refusals.empty()) {
            const auto [status, message] = state->refusals.front();
            state->refusals.pop_front();
            return error_reply(status, message);
        }
        const std::string id = "describe-" + std::to_string(state->created.size() + 1);
        state->created.push_back(body);
        std::vector<DescribePoll> polls = state->every;
        if (!state->scripts.empty()) {
            polls = std::move(state->scripts.front());
            state->scripts.pop_front();
        }
        state->tasks[id] = std::move(polls);
        return json_reply(200, record(id, DescribePoll{200, "queued", std::nullopt, std::nullopt}));
    });
    server.add_route("GET", "/v0/tasks/{}", [&server, state](const HttpRequest& request) {
        if (!server.account_of(request)) return error_reply(401, "not authenticated");
        const std::string id = request.path.substr(request.path.rfind('/') + 1);
        std::lock_guard guard(state->mutex);
        auto task = state->tasks.find(id);
        if (task == state->tasks.end()) return error_reply(404, "task not found");
        const std::size_t n = state->polls[id]++;
        if (task->second.empty()) return json_reply(200, record(id, still_running()));
        const DescribePoll& poll = task->second[std::min(n, task->second.size() - 1)];
        if (poll.http_status != 200) return error_reply(poll.http_status, "poll failed");
        return json_reply(200, record(id, poll));
    });
}

MediaDescribeTasks::~MediaDescribeTasks() = default;

void MediaDescribeTasks::script(std::vector<DescribePoll> polls) {
    std::lock_guard guard(state_->mutex);
    state_->scripts.push_back(std::move(polls));
}

void MediaDescribeTasks::script_every_task(std::vector<DescribePoll> polls) {
    std::lock_guard guard(state_->mutex);
    state_->every = std::move(polls);
}

void MediaDescribeTasks::refuse_next_creation(int http_status, std::string message) {
    std::lock_guard guard(state_->mutex);
    state_->refusals.emplace_back(http_status, std::move(message));
}

void MediaDescribeTasks::refuse_uploads_named(std::string prefix, int http_status, std::string message) {
    {
        std::lock_guard guard(state_->mutex);
        state_->refused_uploads.emplace_back(std::move(prefix), http_status, std::move(message));
    }
    install_upload_route();
}

void MediaDescribeTasks::on_upload(std::function<void(const std::string& file_name)> seen) {
    {
        std::lock_guard guard(state_->mutex);
        state_->upload_seen = std::move(seen);
    }
    install_upload_route();
}

void MediaDescribeTasks::install_upload_route() {
    {
        std::lock_guard guard(state_->mutex);
        if (std::exchange(state_->upload_route, true)) return;
    }
    std::shared_ptr<State> state = state_;
    state->server->add_route("POST", "/v0/files/upload", [state](const HttpRequest& request) {
        if (!state->server->account_of(request)) return error_reply(401, "not authenticated");
        for (const auto& part : request.form_parts) {
            if (part.name != "file") continue;
            const std::string name = part.filename.empty() ? std::string("upload") : part.filename;
            std::function<void(const std::string&)> seen;
            {
                std::lock_guard guard(state->mutex);
                seen = state->upload_seen;
            }
            // While the request is open the client still holds its file.
            if (seen) seen(name);
            {
                std::lock_guard guard(state->mutex);
                for (const auto& [refused, status, message] : state->refused_uploads) {
                    if (name.rfind(refused, 0) == 0) return error_reply(status, message);
                }
            }
            return json_reply(200, nlohmann::json{{"url", state->server->url("/files/" + name)},
                                                  {"s3_key", "uploads/" + name}});
        }
        return error_reply(422, "part \"file\" required");
    });
}

std::vector<nlohmann::json> MediaDescribeTasks::created() const {
    std::lock_guard guard(state_->mutex);
    return state_->created;
}

std::size_t MediaDescribeTasks::polls_of(const std::string& task_id) const {
    std::lock_guard guard(state_->mutex);
    auto found = state_->polls.find(task_id);
    return found == state_->polls.end() ? 0 : found->second;
}

}  // namespace tavik::test
