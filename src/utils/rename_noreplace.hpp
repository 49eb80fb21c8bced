#pragma once
// Renaming without ever replacing what is at the destination: renameat2
// with RENAME_NOREPLACE. The kernel checks and renames in one step, so an
// entry created at the destination after any earlier look is never
// replaced or merged into. A file system that refuses the flag gives its
// error (EINVAL, ENOSYS, EOPNOTSUPP): callers fail closed, since a check
// followed by a plain rename would reopen the race.

#include <expected>
#include <filesystem>
#include <system_error>

namespace tavik::utils {

// EEXIST (or ENOTEMPTY) when `to` exists; a NUL byte in either path is
// EINVAL before any system call.
std::expected<void, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Whether `error` says the file system does not support the exclusive flag.
bool is_noreplace_unsupported(const std::error_code& error);

}  // namespace tavik::utils
