#pragma once
// The narrow gate through which the partner render farm (Zerv-Q) is
// reached. The page names the farm by a base URL and describes the request
// it wants; both come from outside, so before anything is sent the base
// must be a plain http(s) origin on a private or loopback IP literal
// (10/8, 127/8, 100.64/10, 172.16/12, 192.168/16, fc00::/7, ::1) without
// credentials, query, fragment or path, and the request must stay on that
// origin with a limited shape. Host names are refused outright: a name
// could resolve anywhere, an address literal cannot.
//
// Every client is built fresh, ignores proxy settings (a proxy would carry
// private-network traffic elsewhere) and follows no redirect (a redirect is
// handed back as the answer), connecting within 5 s and finishing within
// 60 s. Nothing here sends; the pipeline commands send and read the answer.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/http_client.hpp"
#include "utils/url.hpp"

namespace tavik::commands::zervq_pipeline {

inline constexpr std::size_t kMaxBodyBytes = std::size_t{2} << 20;

// A request ready to send, on the client it must be sent with.
struct PipelineRequest {
    server::HttpClient client;
    server::Request request;
};

// The checked base with its path set to `path`; "Zerv-Q PoC requires a
// private IP origin without credentials" for a base the gate refuses, the
// URL parser's message for one that does not parse.
std::expected<utils::Url, std::string> endpoint(std::string_view base_url, std::string_view path);

// A new client as described above, or the client library's error.
std::expected<server::HttpClient, std::string> client();

// The page's request description ({path, query?, method, headers?, body?})
// checked and built against `base_url`; every refusal comes before any
// connection.
std::expected<PipelineRequest, std::string> http_request(std::string_view base_url,
                                                         const nlohmann::json& description);

}  // namespace tavik::commands::zervq_pipeline
