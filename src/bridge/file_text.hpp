#pragma once
// Whole files read for the bridge's own loading steps, bounded in size so
// that a stray huge file in a workspace cannot exhaust memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavik::bridge {

// Workspace texts and caption files above this size are refused.
inline constexpr std::uintmax_t kMaxBridgeFileBytes = 64u * 1024u * 1024u;

// The file's bytes, or the system's message ("No such file or directory", …;
// "file is larger than N bytes" past the limit).
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path,
                                                       std::uintmax_t max_bytes = kMaxBridgeFileBytes);

}  // namespace tavik::bridge
