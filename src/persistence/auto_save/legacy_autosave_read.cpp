#include "persistence/auto_save/legacy_autosave_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/error.hpp"
#include "state/legacy_autosave.hpp"

namespace tavik::commands::auto_save {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_regular_file_text(const fs::path& path, std::uintmax_t max_bytes) {
    // O_NONBLOCK: opening a FIFO planted under the name must not hang the
    // reader; the flag does not change reads of a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        return std::unexpected(fmt::format("file is larger than {} bytes", max_bytes));
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (got == 0) break;
        // The file may grow after the size check; the bound holds anyway.
        if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
            return std::unexpected(fmt::format("file is larger than {} bytes", max_bytes));
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace tavik::commands::auto_save
