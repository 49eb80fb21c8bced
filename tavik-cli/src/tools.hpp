#pragma once
// What a session's tools are and take: "tools" lists them with a one-line
// summary, "help" describes one tool's flags and shows an example call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"

namespace tavik::cli {

Outcome<Printed> tools(const std::filesystem::path& data_dir, const std::optional<std::string>& word,
                       const std::optional<std::string>& session_id);
Outcome<Printed> help(const std::filesystem::path& data_dir, std::string_view tool,
                      const std::optional<std::string>& session_id);

// The compact description of a schema that "help" prints.
nlohmann::json shape(const nlohmann::json& schema);

// The listing and the help page from the session's tool descriptions.
Printed tools_listing(const std::vector<nlohmann::json>& tools, const std::optional<std::string>& word);
Outcome<Printed> tool_help(const std::vector<nlohmann::json>& tools, std::string_view tool);

}  // namespace tavik::cli
