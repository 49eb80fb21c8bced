#pragma once
// Uninstalling a model and cleaning up the files of removed packages.
//
// Files the application downloaded are queued for cleanup when their
// package is uninstalled; a pass forgets every queued file that is already
// gone. Deleting a file that is still there needs managed model cleanup,
// which this platform does not have, so a pass that meets one stops, leaves
// it and the rest queued, and says so; the retry command or the next
// snapshot runs the pass again.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "local_models/package_store.hpp"

namespace tavik::local_models::local_model_library_remove {

inline constexpr std::string_view kCleanupLockUnavailable = "Library cleanup lock unavailable";
inline constexpr std::string_view kCleanupNeedsWindows = "Managed model cleanup requires Windows";

// One cleanup pass; the caller holds the asset lifecycle lock.
std::expected<void, std::string> cleanup_locked(const PackageStore& store, const std::filesystem::path& data);

// The next two take the asset lifecycle lock by blocking the calling
// thread: call them on the blocking pool only.
std::expected<void, std::string> resume_cleanup(const PackageStore& store, const std::filesystem::path& data);
// Forgets the model's installation and configurations, queues its managed
// files when `remove_files`, then runs a cleanup pass.
std::expected<void, std::string> uninstall(const PackageStore& store, const std::filesystem::path& data,
                                           std::string_view model_id, bool remove_files);

}  // namespace tavik::local_models::local_model_library_remove
