#pragma once
// Download URLs of files the product server stores: GET /v0/files/{id} with
// the signed-in user's bearer, answering FileDownloadResponse's
// "download_url". The id is percent-encoded as one path segment, so an id
// cannot climb out of /v0/files/ or add a query; "", "." and "..", which
// would still name another path, are refused before any request.

#include <expected>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

class TavikServerClient;

// "/v0/files/" + the encoded id, or the refusal.
std::expected<std::string, ServerError> file_url_route(std::string_view file_id);

// One attempt: 401 NotAuthenticated, 2xx the decoded answer (else the
// decoding Network error), other statuses server_error_from_status.
runtime::Task<std::expected<std::string, ServerError>> get_file_url_once(const TavikServerClient& client,
                                                                         std::string file_id);
// get_file_url_once with one re-authentication and one more attempt after
// NotAuthenticated.
runtime::Task<std::expected<std::string, ServerError>> get_file_url(const TavikServerClient& client,
                                                                    std::string file_id);

}  // namespace tavik::server
