#include "bridge/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "utils/unique_fd.hpp"

namespace tavik::bridge {

namespace {
std::string system_message(int error) { return std::error_code(error, std::system_category()).message(); }
}  // namespace

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path,
                                                       std::uintmax_t max_bytes) {
    const utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(system_message(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_message(errno));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace tavik::bridge
