#pragma once
// The hosted agent's memory on the product server: entries by store and
// key, read with an optional project and query, written or deleted one at
// a time. The desktop keeps none of it and reads no field of the replies.

#include <cstdint>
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

// "/v0/agent/memory?store=…&project_id=…&query=…": always the three pairs,
// in that order, an absent value as an empty one, form-encoded.
std::string memory_list_path(const std::string& store, const std::optional<std::string>& project_id,
                             const std::optional<std::string>& query);

// The page's values of one write; a missing project id is sent as "" and
// a missing delete as false.
struct MemoryWrite {
    std::string store;
    std::optional<std::string> project_id;
    std::string key;
    std::string content;
    std::uint32_t expected_revision = 0;
    std::optional<bool> remove;
};

runtime::Task<std::expected<nlohmann::json, ServerError>> list_memory(const TavikServerClient& client,
                                                                      std::string store,
                                                                      std::optional<std::string> project_id,
                                                                      std::optional<std::string> query);
runtime::Task<std::expected<nlohmann::json, ServerError>> write_memory(const TavikServerClient& client,
                                                                       MemoryWrite write);

}  // namespace tavik::server::agent

