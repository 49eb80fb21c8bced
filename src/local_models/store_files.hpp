#pragma once
// The guarded file primitives of the package store: no symbolic link on the
// way to a store file, reads capped at their limit, atomic writes flushed
// to stable storage, and the one process-wide lock that every store
// operation holds for its whole length.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavik::local_models {

template <class T>
using StoreResult = std::expected<T, std::string>;

inline constexpr std::uint64_t kRegistryByteLimit = 8 * 1024 * 1024;
inline constexpr std::uint64_t kCatalogCacheByteLimit = 8 * 1024 * 1024;
inline constexpr std::uint64_t kManifestByteLimit = 4 * 1024 * 1024;

// "Library links and reparse points are forbidden" for a symbolic link; a
// missing path is accepted.
StoreResult<void> reject_link(const std::filesystem::path& path);
// The whole regular file, never reading more than `limit` + 1 bytes.
StoreResult<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit);
// Through a fresh `.package-<uuid>.tmp` beside the destination, created
// exclusively 0600, synced, renamed over the destination, then the folder
// synced. On failure the destination keeps its old content.
StoreResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The store lock, held from the first read of an operation to its last
// write. Not re-entrant. An operation that ends by an exception while
// holding it poisons it for the rest of the process: a half-done change
// must not be followed by others that assume it finished.
class StoreLockGuard {
public:
    StoreLockGuard(StoreLockGuard&&) = delete;
    ~StoreLockGuard();

    // "Library lock poisoned" once poisoned.
    static StoreResult<std::unique_ptr<StoreLockGuard>> acquire();

private:
    StoreLockGuard();
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

// The folders from the library folder down to `packages` exist, are
// folders and none is a symbolic link; missing ones are created 0700, one
// level at a time. Folders above the library folder are the user's data
// folder's business: they are neither created nor checked here, so a home
// reached through a link still works. Held under the store lock.
StoreResult<void> guard_root(const std::filesystem::path& library_folder);

}  // namespace tavik::local_models
