#include "server/farm.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"

namespace tavik::server::farm {

runtime::Task<std::expected<SetupPrompt, ServerError>> setup_prompt(const TavikServerClient& client) {
    const ServerConfig config = co_await client.config_snapshot();
    std::string base = config.normalized_base();
    // The template is public: the request carries only the client's default
    // headers, no bearer.
    Request request;
    request.method = "GET";
    request.url = base + "/v0/farm/setup-prompt";
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(bad_status(*answer));
    co_return SetupPrompt{std::move(base), std::move(answer->body)};
}

}  // namespace tavik::server::farm

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::farm::SetupPrompt);
