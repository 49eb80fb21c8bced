#pragma once
// Kling takes reference images only as URLs of its own storage: a public
// image is fetched through the download cache, Kling is asked for an upload
// ticket ("file_upload"), the file is posted to the endpoint it names, and
// the Kling-hosted URL answers as the reference's media id.

#include <expected>
#include <memory>
#include <string>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/client_reply.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::mcp_connector::adapters::kling_upload {

// The product-server client whose download cache fetches references; set
// once at start-up and held weakly (the application owns the client).
void set_download_client(const std::shared_ptr<const server::TavikServerClient>& client);

// "media_import_url" of the Kling connector: {"url": https URL, "type": "image"}.
runtime::Task<std::expected<ToolReply, std::string>> import(const AccountScope& scope, nlohmann::json arguments);

// The upload itself: a multipart POST of the ticket, then the file, to
// `upload_url` on a plain client (no cookies, headers or credentials of
// ours), within 120 s. Answers the Kling-hosted URL. Blocking.
std::expected<std::string, std::string> post_reference(const std::string& upload_url, const std::string& ticket,
                                                       const std::string& path, const std::string& file_name,
                                                       const std::string& content_type, std::uint64_t size);

}  // namespace tavik::mcp_connector::adapters::kling_upload
