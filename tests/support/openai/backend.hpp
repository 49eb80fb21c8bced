#pragma once
// A stand-in for the provider's inference side on 127.0.0.1: the API
// resource under "/v1/" and the ChatGPT backend under "/backend-api/". A
// test sets what each path answers (an event stream, a model list, usage)
// and reads back every request that arrived, headers and body included.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace tavik::test {

class ProviderBackendStandIn {
public:
    ProviderBackendStandIn();

    // The bases to configure: ".../v1/" and ".../backend-api/codex/".
    std::string api_resource() const { return server_.url("/v1/"); }
    std::string chatgpt_backend() const { return server_.url("/backend-api/codex/"); }
    LoopbackHttpServer& http() { return server_; }

    // What `path` answers from now on (any method); unset paths answer 404.
    void answer(const std::string& path, HttpReply reply);
    std::vector<HttpRequest> requests(const std::string& path) const;

    // A 200 event stream of `body`.
    static HttpReply event_stream(std::string body);

private:
    mutable std::mutex mutex_;
    std::map<std::string, HttpReply> replies_;
    std::map<std::string, std::vector<HttpRequest>> requests_;
    LoopbackHttpServer server_;
};

}  // namespace tavik::test
