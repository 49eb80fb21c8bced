#include "server/consents.hpp"
#include "utils/json/value.hpp"

#include "server/service_answer.hpp"

namespace tavik::server {

runtime::Task<std::expected<ConsentTypes, ServerError>> get_consents(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/consents";
    co_return co_await service_exchange<ConsentTypes>(client, std::move(method), std::move(path));
}

runtime::Task<std::expected<ConsentTypes, ServerError>> record_consent(const TavikServerClient& client,
                                                                       ConsentRecord record) {
    auto body = json::to_text(record);
    if (!body) co_return std::unexpected(ServerError::serialization(body.error().to_string()));
    std::string method = "POST";
    std::string path = "/v0/consents";
    std::optional<std::string> text = std::move(*body);
    Headers headers = client_version_header();
    co_return co_await service_exchange<ConsentTypes>(client, std::move(method), std::move(path), std::move(text),
                                                      std::move(headers));
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::ConsentRecord);
TAVIK_JSON_INSTANTIATE(tavik::server::ConsentTypes);
