#include "utils/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/no_links.hpp"

namespace tavik::utils::beneath {

namespace fs = std::filesystem;

namespace {

// No glibc wrapper exists for openat2.
int openat2_beneath(int base, const char* relative, int flags, mode_t mode) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // The kernel asks for a retry when a rename raced the walk.
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

bool plain_relative(const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_name()) return false;
    for (const fs::path& part : relative) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

std::expected<UniqueFd, int> open_base(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

std::expected<UniqueFd, int> open_at(int base, const fs::path& relative, int flags, mode_t mode) {
    if (!plain_relative(relative)) return std::unexpected(EXDEV);
    const std::string text = relative.empty() ? std::string(".") : relative.string();
    int fd = openat2_beneath(base, text.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

std::expected<UniqueFd, int> open_folder(int base, const fs::path& relative, bool create) {
    if (!plain_relative(relative)) return std::unexpected(EXDEV);
    if (!create) return open_at(base, relative, O_RDONLY | O_DIRECTORY);
    auto current = open_at(base, fs::path("."), O_RDONLY | O_DIRECTORY);
    if (!current) return current;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        const std::string name = part.string();
        // A single name: mkdirat never follows a link in it.
        if (::mkdirat(current->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
        auto next = open_at(current->get(), part, O_RDONLY | O_DIRECTORY);
        if (!next) return next;
        current = std::move(next);
    }
    return current;
}

std::expected<std::string, int> read_all(int fd, std::uintmax_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::unexpected(EFBIG);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        // The file may grow while it is read; the limit holds all the same.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return std::unexpected(EFBIG);
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::expected<std::string, int> read_file(int base, const fs::path& relative, std::uintmax_t max_bytes) {
    auto fd = open_at(base, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    return read_all(fd->get(), max_bytes);
}

std::expected<void, int> replace_file(int base, const fs::path& relative, std::string_view bytes,
                                      bool create_folders) {
    if (!plain_relative(relative) || !relative.has_filename()) return std::unexpected(EINVAL);
    auto folder = open_folder(base, relative.parent_path(), create_folders);
    if (!folder) return std::unexpected(folder.error());
    // The replacement works on single names in that folder: no link is
    // followed.
    return no_links::replace_file_at(folder->get(), relative.filename().string(), bytes);
}

}  // namespace tavik::utils::beneath
