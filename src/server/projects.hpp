#pragma once
// The product server's project records under /v0/projects: what the
// server answers and the create and update bodies. The operations are
// methods of TavikServerClient (server/projects.cpp); each makes one
// attempt and never retries after a 401.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

struct ProjectRecord {
    std::string project_id;
    std::string name;
    std::string tavik_source;
    nlohmann::json metadata;  // the key is required; null is kept
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const ProjectRecord&, const ProjectRecord&) = default;
};

struct ProjectCreateBody {
    std::optional<std::string> project_id;  // absent: the server chooses
    std::string name;
    std::string tavik_source;
    std::optional<nlohmann::json> metadata;
};

// Only the fields to change; all absent is "{}".
struct ProjectUpdateBody {
    std::optional<std::string> name;
    std::optional<std::string> tavik_source;
    std::optional<nlohmann::json> metadata;
};

// The bodies' compact JSON, absent members left out.
std::string encode_project_create_body(const ProjectCreateBody& body);
std::string encode_project_update_body(const ProjectUpdateBody& body);

// 200: the body decoded as T (a body that does not decode is the decoding
// Network error); 401 and 403: Unauthorized, body unread; any other status,
// other 2xx included: BadStatus with the body text.
template <class T>
std::expected<T, ServerError> decode_ok_as(const HttpResponse& response);
std::expected<ProjectRecord, ServerError> decode_ok(const HttpResponse& response);

// Whether `id` may stand as one segment of a request path: a non-empty run
// of letters, digits, '-', '_', '.' and '~', and not "." or "..".
bool is_path_safe_id(std::string_view id);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::ProjectRecord> : tavik::json::Record<tavik::server::ProjectRecord, "ProjectRecord"> {
    using P = tavik::server::ProjectRecord;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&P::project_id),     field<"name">(&P::name),
        field<"tavik_source">(&P::tavik_source), field<"metadata">(&P::metadata),
        field<"created_at">(&P::created_at),     field<"updated_at">(&P::updated_at),
    };
};

template <>
struct tavik::json::Codec<tavik::server::ProjectCreateBody>
    : tavik::json::Record<tavik::server::ProjectCreateBody, "ProjectCreateBody"> {
    using P = tavik::server::ProjectCreateBody;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&P::project_id).skip_if_absent(),
        field<"name">(&P::name),
        field<"tavik_source">(&P::tavik_source),
        field<"metadata">(&P::metadata).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::server::ProjectUpdateBody>
    : tavik::json::Record<tavik::server::ProjectUpdateBody, "ProjectUpdateBody"> {
    using P = tavik::server::ProjectUpdateBody;
    static constexpr auto fields = std::tuple{
        field<"name">(&P::name).skip_if_absent(),
        field<"tavik_source">(&P::tavik_source).skip_if_absent(),
        field<"metadata">(&P::metadata).skip_if_absent(),
    };
};

namespace tavik::server {

template <class T>
std::expected<T, ServerError> decode_ok_as(const HttpResponse& response) {
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    if (response.status != 200) return std::unexpected(bad_status(response));
    auto decoded = json::from_text<T>(response.body);
    if (!decoded) return std::unexpected(ServerError::decoding());
    return std::move(*decoded);
}

}  // namespace tavik::server

// Compiled once, in projects.cpp.
TAVIK_JSON_EXTERN(tavik::server::ProjectRecord);
TAVIK_JSON_EXTERN(tavik::server::ProjectCreateBody);
TAVIK_JSON_EXTERN(tavik::server::ProjectUpdateBody);
