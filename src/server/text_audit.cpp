#include "server/text_audit.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/single_post.hpp"

namespace tavik::server {

runtime::Task<std::expected<nlohmann::json, ServerError>> text_audit(const TavikServerClient& client,
                                                                     std::vector<TextAuditFrameInput> frames,
                                                                     std::string prompt) {
    auto body = json::to_text(TextAuditRequest{std::move(frames), std::move(prompt)});
    if (!body) co_return std::unexpected(ServerError::from_json(body.error()));
    std::string path = "/v0/media/text-audit";
    auto answer = co_await post_single(client, std::move(path), std::move(*body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_single<nlohmann::json>(*answer);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::TextAuditRequest);
