#pragma once
// The administrators' dashboard: GET /v0/admin/dashboard/data with the
// effective bearer, once (no renewal, no second attempt). The server's JSON
// goes to the page as it came, byte for byte.

#include <expected>
#include <string>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

class TavikServerClient;

// The body of a 200 answer, checked to be JSON (else the decoding Network
// error); 401 and 403 Unauthorized; any other status BadStatus.
runtime::Task<std::expected<std::string, ServerError>> get_admin_dashboard_data(const TavikServerClient& client);

}  // namespace tavik::server
