#pragma once
// The direct feedback post: one POST /v0/feedback with the report as its
// body, no journal, no re-authentication, no retry.

#include <expected>

#include "runtime/runtime.hpp"
#include "server/feedback.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

class TavikServerClient;

// Success is exactly 200; with an incident id the answer must also be
// {"ok": true, "id": <that id>}.
runtime::Task<std::expected<void, ServerError>> submit_feedback(const TavikServerClient& client, FeedbackInput input);

}  // namespace tavik::server
