#pragma once
// The atomic writer's whole-file copy, for callers that stage a copy under
// a name of their own and place it themselves.

#include <expected>
#include <filesystem>
#include <system_error>

namespace tavik::utils {

// Copies `source` (bytes and permission bits) into the new file `tmp`,
// created exclusively and synced: a clone sharing the source's blocks where
// the file system offers one, else an in-kernel copy, else a byte copy.
// Nothing is renamed; on failure `tmp` may hold a part of the bytes.
std::expected<void, std::error_code> copy_into_fresh_file(const std::filesystem::path& source,
                                                          const std::filesystem::path& tmp);

}  // namespace tavik::utils
