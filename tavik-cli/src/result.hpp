#pragma once
// A tool's MCP answer turned into the one object `tavik` prints and its exit
// code (0 done, 1 refused or failed, 4 waiting for approval or a
// prerequisite), with pictures saved as files in the output folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure.hpp"

namespace tavik::cli {

Printed tool_result(std::string_view tool, const nlohmann::json& result);

// An edit staged for the user's Accept on `card`.
nlohmann::json staged(std::string_view card);

// TAVIK_OUT_DIR when set (created with its parents); otherwise a folder
// private to this user: $XDG_RUNTIME_DIR/tavik/cli-out, else
// <cache>/tavik/cli-out. Briefings and tools' pictures land here, and an
// agent opens them, so no other account may plant files or links in it.
std::expected<std::filesystem::path, std::string> out_dir();

// Writes `bytes` to `path`, replacing a file but never following a link in
// its place.
std::expected<void, std::string> write_out_file(const std::filesystem::path& path, std::string_view bytes);

// The picture file name's tool part: only [A-Za-z0-9_-] of what was typed.
std::string file_safe_tool_name(std::string_view tool);

}  // namespace tavik::cli
