#pragma once
// A hosted chat session's background jobs on the server: one page of its
// jobs or of its job events, and the kinds of jobs the server offers. Each
// request is bound to the account signed in when it starts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::agent_jobs {

enum class PageKind { Jobs, Events };

// "/v0/agent/sessions/{id}/jobs?limit=50[&cursor=…]" or
// ".../events?limit=100[&after=…]", the position form-encoded. The id must
// be 1 to 256 ASCII letters, digits, "-" or "_" (InvalidUrl otherwise).
std::expected<std::string, ServerError> page_path(std::string_view session_id, PageKind kind,
                                                  const std::optional<std::string>& position);

// One bodiless request of `method` to `path` for the account signed in now,
// sent once; an answer that arrives after that account changed is dropped
// (AuthSessionChanged).
runtime::Task<std::expected<nlohmann::json, ServerError>> agent_job_request(const TavikServerClient& client,
                                                                            std::string path, std::string method);

// "/v0/agent/sessions/{s}/jobs/{j}/cancel[?forfeit_started=true]"; both ids
// by the rule of page_path.
std::expected<std::string, ServerError> cancel_path(std::string_view session_id, std::string_view job_id,
                                                    bool forfeit_started);

runtime::Task<std::expected<nlohmann::json, ServerError>> agent_jobs_page(const TavikServerClient& client,
                                                                          std::string session_id, PageKind kind,
                                                                          std::optional<std::string> position);

}  // namespace tavik::server::agent_jobs
