#include "utils/no_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "utils/atomic_write.hpp"

namespace tavik::utils::no_links {

namespace fs = std::filesystem;

namespace {

bool plain_component(const fs::path& component) {
    const std::string& name = component.native();
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<UniqueFd, int> open_folder_below(const fs::path& root, const fs::path& relative, bool create) {
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(errno);
    if (relative.has_root_path()) return std::unexpected(EINVAL);
    for (const fs::path& component : relative) {
        if (!plain_component(component)) return std::unexpected(EINVAL);
        if (create && ::mkdirat(folder.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(errno);
        }
        UniqueFd child(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            // Linux answers a link refused here as "not a folder"; the caller's
            // message should say it was a link.
            const int error = errno;
            struct stat entry {};
            const bool link = error == ENOTDIR && ::fstatat(folder.get(), component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(entry.st_mode);
            return std::unexpected(link ? ELOOP : error);
        }
        folder = std::move(child);
    }
    return folder;
}

std::expected<void, int> replace_file_at(int folder, const std::string& name, std::string_view bytes) {
    if (!plain_component(fs::path(name))) return std::unexpected(EINVAL);
    // The temporary's name is the one the stale-temporary cleanup knows.
    const std::string tmp = publish_tmp_path_for(fs::path(name)).string();
    UniqueFd file(::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return std::unexpected(errno);
    auto written = write_all(file.get(), bytes);
    if (written && ::fsync(file.get()) != 0) written = std::unexpected(errno);
    file.reset();
    if (written && ::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) written = std::unexpected(errno);
    if (!written) {
        ::unlinkat(folder, tmp.c_str(), 0);
        return written;
    }
    ::fsync(folder);
    return {};
}

std::expected<void, int> replace_file_below(const fs::path& root, const fs::path& relative, const std::string& name,
                                            std::string_view bytes) {
    auto folder = open_folder_below(root, relative, true);
    if (!folder) return std::unexpected(folder.error());
    return replace_file_at(folder->get(), name, bytes);
}

std::expected<UniqueFd, int> open_read_only(const fs::path& path) {
    if (!path.is_absolute()) return std::unexpected(EINVAL);
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno != ENOSYS) return std::unexpected(errno);
    // A kernel before openat2: the same walk, one component at a time.
    auto folder = open_folder_below("/", path.parent_path().relative_path(), false);
    if (!folder) return std::unexpected(folder.error());
    UniqueFd file(::openat(folder->get(), path.filename().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(errno);
    return file;
}

}  // namespace tavik::utils::no_links
