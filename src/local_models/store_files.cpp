#include "local_models/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "base/error.hpp"
#include "local_models/guarded_files.hpp"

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

}  // namespace

constexpr GuardedFileTexts kStoreTexts{
    .linked = "Library links and reparse points are forbidden",
    .open_failed_prefix = {},
    .not_regular_or_too_large = "Library file exceeds size limit or is not regular",
    .too_large = "Library file exceeds size limit",
    .no_parent = "Library file has no parent",
    .staging_prefix = ".package-",
    .create_failed_prefix = {},
    .publish_failed_prefix = {},
};

StoreResult<void> reject_link(const fs::path& path) { return reject_link_with(path, kStoreTexts); }

StoreResult<std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
    return read_bounded_with(path, limit, kStoreTexts);
}

StoreResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
    return write_atomic_with(path, bytes, kStoreTexts);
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
