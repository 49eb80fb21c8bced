// The onboarding sample on the server side: the manifest request and the
// verified download of one sample file.

#include <chrono>
#include "utils/json/value.hpp"
#include <utility>

#include "server/onboarding_sample.hpp"
#include "server/client.hpp"
#include "server/service_answer.hpp"
#include "server/transfer.hpp"

namespace tavik::server {

namespace fs = std::filesystem;

namespace {

// A client of its own without credentials or cookies: the sample's files
// come from public addresses. Like the transfer clients it has no total
// limit, connects within 10 s and gives up after 60 s without new bytes.
std::expected<HttpClient, ServerError> sample_download_client() {
    HttpSettings settings = base_builder();
    settings.total_timeout = std::chrono::milliseconds(0);
    settings.connect_timeout = std::chrono::seconds(10);
    settings.read_timeout = std::chrono::seconds(60);
    auto client = HttpClient::create(std::move(settings));
    if (!client) return std::unexpected(ServerError::network(client.error()));
    return std::move(*client);
}

}  // namespace

runtime::Task<std::expected<std::optional<SampleBundle>, ServerError>> onboarding_sample_once(
    const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/onboarding/sample";
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // No sample for this account: no error, and the body is not read.
    if (answer->status == 404) co_return std::optional<SampleBundle>{};
    auto bundle = read_service_answer<SampleBundle>(*answer);
    if (!bundle) co_return std::unexpected(std::move(bundle.error()));
    co_return std::optional<SampleBundle>(std::move(*bundle));
}

runtime::Task<std::expected<std::optional<SampleBundle>, ServerError>> onboarding_sample(
    const TavikServerClient& client) {
    auto once = [&client]() { return onboarding_sample_once(client); };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<void, ServerError>> download_media_to_verified(std::string url, fs::path destination,
                                                                           std::optional<std::string> expected_blake3) {
    auto work = [url = std::move(url), destination = std::move(destination),
                 expected = std::move(expected_blake3)]() -> std::expected<void, ServerError> {
        auto http = sample_download_client();
        if (!http) return std::unexpected(std::move(http.error()));
        auto written = download_media_to_verified_on(*http, url, destination, expected, MAX_SAMPLE_MEDIA_BYTES);
        if (!written) return std::unexpected(std::move(written.error()));
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::SampleFile);
TAVIK_JSON_INSTANTIATE(tavik::server::SampleBundle);
