#pragma once
// The published-file calls of the signed-in account (team_api: one retry
// after re-authentication) and the content fetch from the short-lived
// download URL the server hands out. Every id goes into the path as one
// percent-encoded segment.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"

namespace tavik::server::published_files {

inline constexpr std::chrono::seconds kContentTimeout{900};

// "/v0/collab/projects/{project}/published-files", then "/{file}" when a
// file is named, then `suffix` ("/download", "/trash" …).
std::expected<std::string, ServerError> route(std::string_view server_project_id,
                                              std::optional<std::string_view> published_file_id = std::nullopt,
                                              std::string_view suffix = {});

// The body text of a 2xx answer with surrounding white space cut (empty for
// none): published-file records are read from the text itself, so that a
// repeated key is seen. 401 is NotAuthenticated, another status BadStatus.
std::expected<std::string, ServerError> answer_text(const HttpResponse& response);

// One call with the signed-in account's bearer on the configured server,
// once more after re-authentication on 401; 60 s.
runtime::Task<std::expected<std::string, ServerError>> call_text(const TavikServerClient& client, std::string method,
                                                                 std::string path,
                                                                 std::optional<std::string> json_body);

// GET …/published-files/{file}/download with the signed-in account.
runtime::Task<std::expected<std::string, ServerError>> get_project_published_file_download(
    const TavikServerClient& client, std::string server_project_id, std::string published_file_id);

// GET `url` without a bearer into a new file at `path` (an existing entry
// there is an error), synced before it answers. The body may not pass
// `size_bytes`: the transfer stops there. A status outside 2xx is BadStatus
// and creates no file. On failure the file this call created is removed
// (never an entry that was already there); on success it is left for the
// caller to check or remove.
std::expected<void, ServerError> download_published_file_to_part_blocking(const HttpClient& http,
                                                                          const std::string& url,
                                                                          const std::filesystem::path& path,
                                                                          std::uint64_t size_bytes);
runtime::Task<std::expected<void, ServerError>> download_published_file_to_part(const TavikServerClient& client,
                                                                               std::string url,
                                                                               std::filesystem::path path,
                                                                               std::uint64_t size_bytes);

}  // namespace tavik::server::published_files
