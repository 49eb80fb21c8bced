#include "local_models/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "base/error.hpp"
#include "utils/atomic_write.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}
std::atomic<bool>& store_poisoned() {
    static std::atomic<bool> poisoned{false};
    return poisoned;
}

// Reads of `fd` until end of file or `cap` bytes.
StoreResult<std::string> read_capped(int fd, std::uint64_t cap) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 1 << 16)));
    char buffer[1 << 16];
    while (out.size() < cap) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - out.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

StoreResult<void> reject_link(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return os_failure(errno);
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(std::string("Library links and reparse points are forbidden"));
    return {};
}

StoreResult<std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
    if (auto ok = reject_link(path); !ok) return std::unexpected(ok.error());
    // O_NOFOLLOW closes the window between the check and the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(std::string("Library links and reparse points are forbidden"));
        return os_failure(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        return std::unexpected(std::string("Library file exceeds size limit or is not regular"));
    }
    auto bytes = read_capped(fd.get(), limit + 1);
    if (!bytes) return bytes;
    if (bytes->size() > limit) return std::unexpected(std::string("Library file exceeds size limit"));
    return bytes;
}

StoreResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
    if (auto ok = reject_link(path); !ok) return ok;
    const fs::path parent = path.parent_path();
    if (parent.empty() || !path.has_filename()) return std::unexpected(std::string("Library file has no parent"));
    const fs::path tmp = parent / (".package-" + utils::Uuid::v4().to_string() + ".tmp");
    std::string link_refused;
    auto written = utils::replace_file(path, tmp, [&](const fs::path& t) -> utils::IoResult {
        Fd fd(::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(std::error_code(errno, std::generic_category()));
            }
            done += static_cast<std::size_t>(n);
        }
        if (int e = sync_fd(fd.get())) return std::unexpected(std::error_code(e, std::generic_category()));
        // A link placed at the destination meanwhile is refused, not followed.
        if (auto ok = reject_link(path); !ok) {
            link_refused = ok.error();
            return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        return {};
    });
    if (!written) {
        if (!link_refused.empty()) return std::unexpected(link_refused);
        return os_failure(written.error().value());
    }
    return {};
}

StoreLockGuard::StoreLockGuard() : lock_(store_mutex()), exceptions_at_entry_(std::uncaught_exceptions()) {}

StoreLockGuard::~StoreLockGuard() {
    if (std::uncaught_exceptions() > exceptions_at_entry_) store_poisoned() = true;
}

StoreResult<std::unique_ptr<StoreLockGuard>> StoreLockGuard::acquire() {
    if (store_poisoned()) return std::unexpected(std::string("Library lock poisoned"));
    std::unique_ptr<StoreLockGuard> guard(new StoreLockGuard());
    if (store_poisoned()) return std::unexpected(std::string("Library lock poisoned"));
    return guard;
}

StoreResult<void> guard_root(const fs::path& library_folder) {
    for (const fs::path& folder : {library_folder, library_folder / "library", library_folder / "library" / "packages"}) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            if (errno != ENOENT) return os_failure(errno);
            // One level only: a missing folder above the library folder is
            // not ours to make.
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
            if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno);
        }
        if (S_ISLNK(st.st_mode)) return std::unexpected(std::string("Library links and reparse points are forbidden"));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("Library ancestor is not a directory"));
    }
    return {};
}

}  // namespace tavik::local_models
