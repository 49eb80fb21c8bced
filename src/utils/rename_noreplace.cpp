#include "utils/rename_noreplace.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

namespace tavik::utils {

namespace {

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

std::expected<void, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
    // c_str() would silently cut a path at its first NUL and name another file.
    if (has_nul(from) || has_nul(to)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return std::unexpected(std::error_code(errno, std::system_category()));
}

bool is_noreplace_unsupported(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int value = error.value();
    return value == EINVAL || value == ENOSYS || value == EOPNOTSUPP || value == ENOTSUP;
}

}  // namespace tavik::utils
