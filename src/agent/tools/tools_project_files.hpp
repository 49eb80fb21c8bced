#pragma once
// What the agent's project file tools share with the trash: resolving a
// project-relative path, reading a file's text, and the two fingerprints
// (content digest, modification stamp) with which a tool proves that a file
// is still the one it read before it deletes it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::commands::agent_tools::tools_project_files {

// `relative` below `root`: "use a project-relative path" for an empty or
// absolute path, "path traversal is not allowed" for a ".." component;
// with `must_exist`, "path does not exist: …" when nothing is there.
std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& root,
                                                          std::string_view relative, bool must_exist);

// The file's bytes when they are UTF-8 text; otherwise a message.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// RFC 3339 in local time with whole seconds ("2026-05-01T12:30:05+02:00").
std::string modified_stamp(std::chrono::system_clock::time_point time);

// Lower-case hexadecimal SHA-256 of the text.
std::string digest(std::string_view text);

}  // namespace tavik::commands::agent_tools::tools_project_files
