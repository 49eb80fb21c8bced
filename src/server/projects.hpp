#pragma once
// The product server's project records: what GET /v0/projects/{id} answers
// and what POST /v0/projects sends.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/http_client.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

struct ProjectRecord {
    std::string project_id;
    std::string name;
    std::string tavik_source;
    std::optional<std::string> metadata;  // the JSON value's compact text, when there is one
    std::string created_at;
    std::string updated_at;
};

struct ProjectCreateBody {
    std::optional<std::string> project_id;
    std::string name;
    std::string tavik_source;
};

// The body's compact JSON: "project_id" only when present, then "name" and
// "tavik_source".
std::string encode_project_create_body(const ProjectCreateBody& body);

// 200: the record; 401 and 403: Unauthorized; any other status, other 2xx
// included: BadStatus with the body text. A 200 body that is not a project
// record is a Network error, as an undecodable body is.
std::expected<ProjectRecord, ServerError> decode_ok(const HttpResponse& response);

// Whether `id` may stand as one segment of a request path: a non-empty run
// of letters, digits, '-', '_', '.' and '~', and not "." or "..".
bool is_path_safe_id(std::string_view id);

}  // namespace tavik::server
