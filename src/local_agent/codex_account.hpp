#pragma once
// The account the user's Codex CLI is signed in with, as its app-server
// reports it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::local_agent::codex {

struct CodexAccount {
    std::string type = "unknown";  // "chatgpt", an API-key method …
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    friend bool operator==(const CodexAccount&, const CodexAccount&) = default;
};

namespace probe_gate {
// At most one account read at a time, whoever asks.
runtime::AsyncMutex& GATE();
}  // namespace probe_gate

// Starts `program app-server` (the user's own Codex home, the temporary
// folder as working folder), asks "account/read" and shuts it down; one
// retry after a failed attempt. No account when the result's "account" is
// absent or null. A start failure ends at once with "spawn codex: …".
runtime::Task<std::expected<std::optional<CodexAccount>, std::string>> read_account(std::filesystem::path program);

}  // namespace tavik::local_agent::codex
