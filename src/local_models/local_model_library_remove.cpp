#include "local_models/local_model_library_remove.hpp"

#include <mutex>
#include <system_error>

#include "local_models/asset_lifecycle_lock.hpp"
#include "local_models/model_storage.hpp"

namespace tavik::local_models::local_model_library_remove {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

std::expected<void, std::string> cleanup_locked(const PackageStore& store, const fs::path& data) {
    // std::mutex cannot be poisoned; a lock that cannot be taken is the
    // nearest case ("Library cleanup lock unavailable").
    std::unique_lock held(cleanup_lock(), std::defer_lock);
    try {
        held.lock();
    } catch (const std::system_error&) {
        return fail(kCleanupLockUnavailable);
    }
    // Invalid storage settings stop the pass before the queue is read: which
    // folders are the application's cannot be told then.
    auto owned = model_storage::owned_library_roots(data);
    if (!owned) return std::unexpected(owned.error());
    auto pending = store.pending_cleanup();
    if (!pending) return std::unexpected(pending.error());
    for (const LibraryArtifact& artifact : *pending) {
        std::error_code ec;
        const bool present = fs::exists(fs::symlink_status(artifact.path, ec));
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
        if (present) return fail(kCleanupNeedsWindows);
        if (auto done = store.finish_cleanup(artifact.path); !done) return std::unexpected(done.error());
    }
    return {};
}

std::expected<void, std::string> resume_cleanup(const PackageStore& store, const fs::path& data) {
    auto lifecycle = lock_asset_lifecycle_blocking();
    return cleanup_locked(store, data);
}

std::expected<void, std::string> uninstall(const PackageStore& store, const fs::path& data, std::string_view model_id,
                                           bool remove_files) {
    auto lifecycle = lock_asset_lifecycle_blocking();
    if (auto removed = store.uninstall_with_cleanup(model_id, remove_files); !removed) {
        return std::unexpected(removed.error());
    }
    return cleanup_locked(store, data);
}

}  // namespace tavik::local_models::local_model_library_remove
