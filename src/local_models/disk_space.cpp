#include "local_models/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "base/error.hpp"

namespace tavik::local_models::disk_space {

std::expected<std::uint64_t, std::string> available_bytes(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (!std::filesystem::is_directory(status)) return std::unexpected(std::string("download location is not a directory"));
    if (folder.native().find('\0') != std::string::npos) return std::unexpected(std::string("invalid download directory"));
    struct statvfs stats {};
    if (::statvfs(folder.c_str(), &stats) != 0) return std::unexpected(os_error_text(errno));
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(stats.f_bavail), static_cast<std::uint64_t>(stats.f_frsize),
                               &bytes)) {
        return std::unexpected(std::string("download volume capacity overflow"));
    }
    return bytes;
}

}  // namespace tavik::local_models::disk_space
