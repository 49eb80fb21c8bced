#include "subscription_runtime/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::subscription_runtime::private_file {

namespace {

namespace fs = std::filesystem;

CredentialError untrusted() { return CredentialError::of(CredentialErrorKind::Untrusted); }

bool private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

bool trusted_file(const struct stat& st) { return S_ISREG(st.st_mode) && private_to_user(st) && st.st_nlink == 1; }

int fsync_retrying(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::expected<void, CredentialError> prepare_directory(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(CredentialError::io("inspect directory", errno));
        errno = 0;
        if (!utils::ensure_private_dir(path)) {
            return std::unexpected(CredentialError::io("create directory", errno != 0 ? errno : EIO));
        }
    }
    // The status of the folder itself: a link to a folder is refused, and an
    // existing folder's mode is checked, never changed.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(CredentialError::io("inspect directory", errno));
    if (!S_ISDIR(st.st_mode) || !private_to_user(st)) return std::unexpected(untrusted());
    return {};
}

std::expected<HeldLock, CredentialError> lock(const fs::path& path) {
    HeldLock fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(CredentialError::io("open lock", errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CredentialError::io("inspect lock", errno));
    if (!trusted_file(st)) return std::unexpected(untrusted());
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(CredentialError::io("lock credentials", errno));
    return fd;
}

Secret unprotect(std::string_view bytes) { return Secret(std::string(bytes)); }

std::expected<std::optional<Secret>, CredentialError> read(const fs::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<Secret>();
        return std::unexpected(CredentialError::io("open credentials", errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CredentialError::io("inspect credentials", errno));
    if (!trusted_file(st) || static_cast<std::uint64_t>(st.st_size) > kMaxBytes) return std::unexpected(untrusted());
    // One byte past the limit, so a file that grew since fstat is caught.
    std::string bytes(kMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            wipe_text(bytes);
            return std::unexpected(CredentialError::io("read credentials", e));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    fd.reset();
    if (got > kMaxBytes) {
        wipe_text(bytes);
        return std::unexpected(untrusted());
    }
    Secret document = unprotect(std::string_view(bytes).substr(0, got));
    wipe_text(bytes);
    return std::optional<Secret>(std::move(document));
}

std::expected<void, CredentialError> write(const fs::path& path, std::string_view bytes) {
    if (bytes.size() > kMaxBytes) return std::unexpected(untrusted());
    const Secret copy{std::string(bytes)};
    if (!path.has_parent_path() || !path.has_filename()) return std::unexpected(untrusted());
    const fs::path folder = path.parent_path();
    const fs::path staging = folder / (".credential-" + utils::Uuid::v4().to_string() + ".tmp");

    utils::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(CredentialError::io("stage credentials", errno));
    auto abandon = [&](CredentialError error) {
        fd.reset();
        ::unlink(staging.c_str());  // the target keeps its previous contents
        return std::unexpected(std::move(error));
    };
    const std::string_view data = copy.expose();
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(CredentialError::io("write credentials", errno));
        }
        if (n == 0) {
            return abandon(CredentialError{CredentialErrorKind::Io, "write credentials", "WriteZero", {}});
        }
        done += static_cast<std::size_t>(n);
    }
    // Linux has no F_FULLFSYNC: fsync of the file, then of its folder.
    if (fsync_retrying(fd.get()) != 0) return abandon(CredentialError::io("sync credentials", errno));
    if (::close(fd.release()) != 0) {
        const int e = errno;
        ::unlink(staging.c_str());
        return std::unexpected(CredentialError::io("publish credentials", e));
    }
    if (::rename(staging.c_str(), path.c_str()) != 0) return abandon(CredentialError::io("publish credentials", errno));

    utils::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || fsync_retrying(dir.get()) != 0) {
        return std::unexpected(CredentialError::of(CredentialErrorKind::DurabilityUnconfirmed));
    }
    return {};
}

}  // namespace tavik::subscription_runtime::private_file
