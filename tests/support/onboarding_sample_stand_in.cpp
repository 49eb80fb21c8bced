#include "support/onboarding_sample_stand_in.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/hash.hpp"

namespace tavik::test {

struct OnboardingSampleStandIn::State {
    LoopbackHttpServer files;
    mutable std::mutex mutex;
    std::optional<std::string> manifest;  // guarded by mutex
    std::chrono::milliseconds delay{0};   // guarded by mutex
    std::size_t downloads = 0;            // guarded by mutex
    std::size_t running = 0;              // guarded by mutex
    std::size_t most = 0;                 // guarded by mutex
    std::vector<std::string> timeline;    // guarded by mutex
};

OnboardingSampleStandIn::OnboardingSampleStandIn(ProductServerStandIn& server)
    : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    server.add_route("GET", "/v0/onboarding/sample", [&server, weak](const HttpRequest& request) {
        auto state = weak.lock();
        if (!state) return HttpReply{404, "gone"};
        if (!server.account_of(request)) return HttpReply{401, R"({"error":"not authenticated"})", "application/json"};
        std::lock_guard lock(state->mutex);
        if (!state->manifest) return HttpReply{404, R"({"error":"no sample"})", "application/json"};
        return HttpReply{200, *state->manifest, "application/json"};
    });
}

OnboardingSampleStandIn::~OnboardingSampleStandIn() = default;

std::string OnboardingSampleStandIn::digest_of(const StandInSampleFile& file) {
    return file.blake3.value_or(utils::blake3_hex(file.bytes));
}

void OnboardingSampleStandIn::offer(std::vector<StandInSampleFile> files) {
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string route = "/files/" + std::to_string(index);
        std::weak_ptr<State> weak = state_;
        const std::string bytes = files[index].bytes;
        state_->files.route("GET", route, [weak, index, bytes](const HttpRequest& request) {
            auto state = weak.lock();
            if (!state) return HttpReply{404, "gone"};
            if (!request.header("Authorization").empty()) return HttpReply{400, "credentials sent to the file host"};
            std::chrono::milliseconds delay{};
            {
                std::lock_guard lock(state->mutex);
                ++state->downloads;
                state->most = std::max(state->most, ++state->running);
                state->timeline.push_back("start " + std::to_string(index));
                delay = state->delay;
            }
            std::this_thread::sleep_for(delay);
            {
                std::lock_guard lock(state->mutex);
                --state->running;
                state->timeline.push_back("end " + std::to_string(index));
            }
            return HttpReply{200, bytes};
        });
        entries.push_back({{"path", files[index].path},
                           {"blake3", digest_of(files[index])},
                           {"url", state_->files.url(route)},
                           {"size_hint", files[index].bytes.size()}});
    }
    offer_manifest(nlohmann::json{{"name", "Sample"}, {"files", entries}, {"version", 2}}.dump());
}

void OnboardingSampleStandIn::offer_manifest(std::string json) {
    std::lock_guard lock(state_->mutex);
    state_->manifest = std::move(json);
}

void OnboardingSampleStandIn::withdraw() {
    std::lock_guard lock(state_->mutex);
    state_->manifest.reset();
}

void OnboardingSampleStandIn::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
}

std::size_t OnboardingSampleStandIn::downloads() const {
    std::lock_guard lock(state_->mutex);
    return state_->downloads;
}

std::size_t OnboardingSampleStandIn::most_at_once() const {
    std::lock_guard lock(state_->mutex);
    return state_->most;
}

std::vector<std::string> OnboardingSampleStandIn::timeline() const {
    std::lock_guard lock(state_->mutex);
    return state_->timeline;
}

}  // namespace tavik::test
