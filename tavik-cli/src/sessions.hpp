#pragma once
// The sessions this user's `tavik` runs started ("cli-sessions.json" in the
// application's data folder: each session's MCP address and project, and the
// last one opened), and calls to a session's agent tools at its address.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"

namespace tavik::cli {

inline constexpr std::string_view kSessionsFileName = "cli-sessions.json";

struct Saved {
    std::string mcp_url;
    std::string project_id;
    friend bool operator==(const Saved&, const Saved&) = default;
};

struct Sessions {
    std::optional<std::string> current;
    std::map<std::string, Saved> sessions;

    // An unreadable or damaged file reads as no sessions at all.
    static Sessions load(const std::filesystem::path& data_dir);
    static Sessions parse(std::string_view text);
    Outcome<std::pair<std::string, Saved>> pick(const std::optional<std::string>& session_id) const;
    void remember(const std::string& session_id, Saved saved);
    void forget(const std::string& session_id);
    // The file's text: two spaces, current then sessions, no final newline.
    std::string text() const;
    // Replaced atomically and private to the owner from its first byte: each
    // address carries the session's token, its only guard.
    Outcome<void> save(const std::filesystem::path& data_dir) const;
};

namespace session {

Outcome<nlohmann::json> mcp(const Saved& saved, std::string_view method, const nlohmann::json& params);

}  // namespace session

// The session's tool descriptions, in the server's order.
Outcome<std::vector<nlohmann::json>> list(const Saved& saved);

Outcome<Printed> call_tool(const std::filesystem::path& data_dir, std::string_view tool, const nlohmann::json& arguments,
                           const std::optional<std::string>& session_id);

}  // namespace tavik::cli
