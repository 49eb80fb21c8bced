#pragma once
// A fingerprint of a file's content that costs at most 2 MiB of reading
// whatever the file's size: SHA-256 over the size in decimal digits, the
// first MiB and, for larger files, the last MiB. Two files that differ only
// in their middle share it; it names content for uploads and caches, it does
// not prove identity.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.hpp"

namespace tavik::commands::describe_content_hash {

inline constexpr std::size_t kSampleBytes = 1048576;

// 64 lower-case hexadecimal digits. Io "stat failed: {}", "open failed: {}",
// "read failed: {}" or "seek failed: {}" with the system's error text.
Result<std::string> content_hash(const std::filesystem::path& path);

// Reads into `buffer` until it is full or the file ends; the count read, or
// the failing read's error number.
std::expected<std::size_t, int> read_fill(int fd, std::span<std::uint8_t> buffer);

}  // namespace tavik::commands::describe_content_hash
