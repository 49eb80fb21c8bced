#pragma once
// The watch tools' small memories inside a project: JSON files under
// `.tavik/agent/` of the project folder, reached only from below the
// project folder (a link that leads out is refused).

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::critique_memory {

// The memory file's JSON; null when the root is empty, the name is not a
// plain file name, or the file is missing, unreadable or not JSON.
nlohmann::json read(const std::filesystem::path& root, std::string_view name);

// Replaces the memory file in one step (folders made as needed). A failure
// is logged and otherwise ignored: the memory is a help, not a record.
void write(const std::filesystem::path& root, std::string_view name, const nlohmann::json& value);

}  // namespace tavik::commands::agent_tools::critique_memory
