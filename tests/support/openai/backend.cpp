#include "support/openai/backend.hpp"

namespace tavik::test {

ProviderBackendStandIn::ProviderBackendStandIn() {
    server_.fallback([this](const HttpRequest& request) -> std::optional<HttpReply> {
        std::lock_guard lock(mutex_);
        requests_[request.path].push_back(request);
        auto it = replies_.find(request.path);
        if (it == replies_.end()) return std::nullopt;
        return it->second;
    });
}

void ProviderBackendStandIn::answer(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<HttpRequest> ProviderBackendStandIn::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? std::vector<HttpRequest>() : it->second;
}

HttpReply ProviderBackendStandIn::event_stream(std::string body) {
    HttpReply reply;
    reply.body = std::move(body);
    reply.content_type = "text/event-stream";
    reply.declare_length = false;
    return reply;
}

}  // namespace tavik::test
