#pragma once
// The published-file calls that stay with one captured account: its token,
// against its own server, one attempt, no refresh (a 401 is
// NotAuthenticated at once).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"

namespace tavik::server::published_files {

inline constexpr std::size_t kUploadReadBytes = std::size_t{1} << 20;

// One call on the route of `route(...)` with the account, 60 s: the answer's
// text as answer_text gives it.
runtime::Task<std::expected<std::string, ServerError>> call_with_account(
    const TavikServerClient& client, AccountBearer account, std::string method, std::string server_project_id,
    std::optional<std::string> published_file_id, std::string suffix, std::optional<std::string> json_body);

// PUT {account's server}/v0/collab/projects/{p}/published-files/{f}/content:
// the file's bytes streamed in reads of at most 1 MiB, with the declared
// type and length, 900 s for the whole request. A 2xx answer is its text.
runtime::Task<std::expected<std::string, ServerError>> upload_published_file_content(
    const TavikServerClient& client, AccountBearer account, std::string server_project_id,
    std::string published_file_id, std::filesystem::path source, std::string content_type,
    std::uint64_t size_bytes);

}  // namespace tavik::server::published_files
