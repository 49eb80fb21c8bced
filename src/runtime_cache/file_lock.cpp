#include "runtime_cache/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "runtime_cache/cache_support.hpp"

namespace tavik::runtime_cache {

namespace {

int flock_retry(int fd, int operation) {
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

CacheResult<utils::UniqueFd> open_lock_file(const std::filesystem::path& file) {
    utils::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(CacheError::io(last_error(), "open", file));
    return fd;
}

CacheResult<bool> try_lock_exclusive(int fd, const std::filesystem::path& file) {
    if (flock_retry(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(CacheError::io(last_error(), "lock", file));
}

CacheResult<void> lock_shared(int fd, const std::filesystem::path& file) {
    if (flock_retry(fd, LOCK_SH) == 0) return {};
    return std::unexpected(CacheError::io(last_error(), "lock", file));
}

}  // namespace tavik::runtime_cache
