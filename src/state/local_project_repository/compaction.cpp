#include "state/local_project_repository/compaction.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;

RepositoryLockFile& RepositoryLockFile::operator=(RepositoryLockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RepositoryLockFile::~RepositoryLockFile() {
    if (fd_ >= 0) ::close(fd_);
}

RepositoryError location_error(const std::error_code& error) {
    return repository_error::InvalidLocation{tavik::os_error_text(error.value())};
}

namespace {
RepositoryError errno_error() { return location_error(std::error_code(errno, std::generic_category())); }

bool present(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

int flock_retrying(int fd, int operation) {
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// A file name as an SQLite URI path: every byte outside the unreserved set
// and "/" percent-encoded, so "?" or "#" in a folder name stays part of it.
std::string file_uri(const fs::path& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : fs::absolute(path).string()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out + "?immutable=1";
}
}  // namespace

sqlite::Result<fs::path> sibling(const fs::path& database, std::string_view suffix) {
    std::string name = database.filename().string();
    if (name.empty() || utils::lossy_utf8(name) != name) {
        return std::unexpected(repository_error::InvalidLocation{"database path has no file name: " + database.string()});
    }
    return database.parent_path() / (name + "." + std::string(suffix));
}

sqlite::Result<> sync_parent(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) {
        return std::unexpected(repository_error::InvalidLocation{"database path has no parent: " + path.string()});
    }
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error());
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(location_error(std::error_code(saved, std::generic_category())));
    return {};
}

bool passes_quick_check(const fs::path& file) {
    auto connection = sqlite::Connection::open_read_only(file_uri(file));
    if (!connection) return false;
    auto stmt = connection->prepare("PRAGMA quick_check");
    if (!stmt) return false;
    auto row = stmt->step();
    if (!row || !*row || stmt->text(0) != "ok") return false;
    auto more = stmt->step();
    return more && !*more;
}

sqlite::Result<RepositoryLockFile> acquire_repository_lock(const fs::path& database) {
    auto lock_path = sibling(database, "maintenance.lock");
    if (!lock_path) return std::unexpected(lock_path.error());
    int fd = ::open(lock_path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_error());
    RepositoryLockFile lock(fd);
    for (;;) {
        if (flock_retrying(fd, LOCK_SH) != 0) return std::unexpected(errno_error());
        if (present(database)) return lock;
        if (flock_retrying(fd, LOCK_UN) != 0 || flock_retrying(fd, LOCK_EX) != 0) {
            return std::unexpected(errno_error());
        }
        if (!present(database)) {
            // A candidate is trusted only once it proves sound: a
            // half-written compaction must not become the live catalogue.
            for (std::string_view suffix : {"compacting", "pre-compaction.bak"}) {
                auto candidate = sibling(database, suffix);
                if (!candidate) return std::unexpected(candidate.error());
                if (!present(*candidate) || !passes_quick_check(*candidate)) continue;
                if (::rename(candidate->c_str(), database.c_str()) != 0) return std::unexpected(errno_error());
                if (auto synced = sync_parent(database); !synced) return std::unexpected(synced.error());
                break;
            }
        }
        if (!present(database)) {
            int created = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (created < 0) return std::unexpected(errno_error());
            ::close(created);
        }
        if (flock_retrying(fd, LOCK_UN) != 0) return std::unexpected(errno_error());
    }
}

}  // namespace tavik::state::local_project_repository
