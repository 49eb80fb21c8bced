// The bodies of requests the stand-in recorded, as the end-to-end report
// gives them: each body read as JSON, or kept as its text when it is not
// JSON, so a malformed post is shown rather than spoiling the whole report.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_http_server.hpp"

namespace tavik::test {

inline nlohmann::json posted_bodies(const std::vector<HttpRequest>& requests) {
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& request : requests) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) body = request.body;
        bodies.push_back(std::move(body));
    }
    return bodies;
}

}  // namespace tavik::test
