#include "local_models/guarded_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "utils/atomic_write.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string_view prefix, int error_number) {
    return std::unexpected(std::string(prefix) + os_error_text(error_number));
}

std::expected<std::string, std::string> read_capped(int fd, std::uint64_t cap) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 1 << 16)));
    char buffer[1 << 16];
    while (out.size() < cap) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - out.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure({}, errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Syncs the file's data, retried while interrupted. Linux has no
// F_FULLFSYNC; fsync asks the device to flush its cache as well.
int sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::expected<void, std::string> reject_link_with(const fs::path& path, const GuardedFileTexts& texts) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return failure({}, errno);
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(std::string(texts.linked));
    return {};
}

std::expected<std::string, std::string> read_bounded_with(const fs::path& path, std::uint64_t limit,
                                                          const GuardedFileTexts& texts) {
    if (auto ok = reject_link_with(path, texts); !ok) return std::unexpected(ok.error());
    // O_NOFOLLOW closes the window between the check and the open.
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(std::string(texts.linked));
        if (texts.open_failed_prefix.empty()) return failure({}, errno);
        return failure(std::string(texts.open_failed_prefix) + path.string() + ": ", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure({}, errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        return std::unexpected(std::string(texts.not_regular_or_too_large));
    }
    auto bytes = read_capped(fd.get(), limit + 1);
    if (!bytes) return bytes;
    if (bytes->size() > limit) return std::unexpected(std::string(texts.too_large));
    return bytes;
}

std::expected<void, std::string> write_atomic_with(const fs::path& path, std::string_view bytes,
                                                   const GuardedFileTexts& texts) {
    if (auto ok = reject_link_with(path, texts); !ok) return ok;
    const fs::path parent = path.parent_path();
    if (parent.empty() || !path.has_filename()) return std::unexpected(std::string(texts.no_parent));
    const fs::path tmp = parent / (std::string(texts.staging_prefix) + utils::Uuid::v4().to_string() + ".tmp");
    std::string refused;  // a failure whose text is already final
    bool filled = false;
    ino_t staged_inode = 0;
    auto written = utils::replace_file(path, tmp, [&](const fs::path& t) -> utils::IoResult {
        utils::UniqueFd fd(::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            const int e = errno;
            refused = std::string(texts.create_failed_prefix) + os_error_text(e);
            return std::unexpected(errno_code(e));
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_code(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        if (int e = sync_fd(fd.get())) return std::unexpected(errno_code(e));
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0) staged_inode = st.st_ino;
        // A link placed at the destination meanwhile is refused, not followed.
        if (auto ok = reject_link_with(path, texts); !ok) {
            refused = ok.error();
            return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        filled = true;
        return {};
    });
    if (written) return {};
    if (!refused.empty()) return std::unexpected(refused);
    if (filled) {
        // After a full staging file only the rename or the folder sync can
        // fail; the destination holding the staged file tells them apart.
        struct stat st {};
        const bool renamed = ::lstat(path.c_str(), &st) == 0 && st.st_ino == staged_inode && staged_inode != 0;
        if (!renamed) return failure(texts.publish_failed_prefix, written.error().value());
    }
    return failure({}, written.error().value());
}

}  // namespace tavik::local_models
