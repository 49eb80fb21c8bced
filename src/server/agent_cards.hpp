#pragma once
// The chat cards of a hosted agent session: one JSON document per session,
// kept by the product server, read and replaced whole. The desktop reads no
// field of it and keeps no copy; a stale base change time is the server's
// to refuse.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::agent {

// {"base_updated_at": text or null, "graph": …}.
nlohmann::json chat_cards_body(nlohmann::json graph, const std::optional<std::string>& base_updated_at);

runtime::Task<std::expected<nlohmann::json, ServerError>> get_chat_cards(const TavikServerClient& client,
                                                                         std::string session_id);
runtime::Task<std::expected<nlohmann::json, ServerError>> put_chat_cards(const TavikServerClient& client,
                                                                         std::string session_id,
                                                                         nlohmann::json graph,
                                                                         std::optional<std::string> base_updated_at);

}  // namespace tavik::server::agent
