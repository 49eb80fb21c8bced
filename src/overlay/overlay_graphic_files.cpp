#include "overlay_graphic_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::overlay_graphic::files {

namespace fs = std::filesystem;

TavikError io_error(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return TavikError::from_io(ec, os_error_text(ec.value()));
    }
    return TavikError::from_io(ec);
}

Result<fs::path> canonical(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::unexpected(io_error(ec));
    return out;
}

Result<bool> exists(const fs::path& path) {
    std::error_code ec;
    const bool found = fs::exists(path, ec);
    if (ec) return std::unexpected(io_error(ec));
    return found;
}

Result<void> write_new(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(io_error(ec));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const std::error_code ec(errno, std::generic_category());
        ::unlink(path.c_str());
        return std::unexpected(io_error(ec));
    }
    return {};
}

Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    }
    return {};
}

}  // namespace tavik::overlay_graphic::files
