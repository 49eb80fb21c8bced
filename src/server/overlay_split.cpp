#include "server/overlay_split.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/single_post.hpp"

namespace tavik::server {

runtime::Task<std::expected<OverlaySplitResult, ServerError>> overlay_split(const TavikServerClient& client,
                                                                           OverlaySplitRequest split) {
    auto body = json::to_text(split);
    if (!body) co_return std::unexpected(ServerError::serialization(body.error().to_string()));
    std::string path = "/v0/prompt/overlay-split";
    auto answer = co_await post_single(client, std::move(path), std::move(*body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_single<OverlaySplitResult>(*answer);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::OverlaySplitRequest);
TAVIK_JSON_INSTANTIATE(tavik::server::OverlaySplitResult);
