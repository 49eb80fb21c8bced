#pragma once
// Ids that go into a request path (projects, documents, Workspaces,
// channels, messages, tasks, models, files) come from the page, project
// files and the server itself. Each is placed as exactly one
// percent-encoded segment, so "/" or "?" in an id can never reach another
// route or add a query; "", "." and "..", which would still name another
// path once a client or proxy resolves dot segments, are refused before
// anything is sent.

#include <expected>
#include <string>
#include <string_view>

#include "server/server_error.hpp"

namespace tavik::server {

// The encoded segment, or Refused naming `what` ("project id" …).
std::expected<std::string, ServerError> path_segment(std::string_view id, std::string_view what = "id");

}  // namespace tavik::server
