#pragma once
// The locks that keep model files and the folders they live in steady.
//
// The asset lifecycle lock is held for the whole of an uninstall and of
// every cleanup pass, so that the download folder cannot change under a
// pass that is deciding which files are the application's. Changing the
// download folder only tries it: the page asks again once the work is done,
// rather than a settings change waiting behind a long cleanup.
//
// The cleanup lock is held inside it for one pass, so two passes never walk
// the same queue at once. Order: asset lifecycle lock, cleanup lock, then
// the package store's own lock.

#include <mutex>

#include "runtime/sync.hpp"

namespace tavik::local_models {

runtime::AsyncMutex& asset_lifecycle_lock();
std::mutex& cleanup_lock();

// Takes the asset lifecycle lock by blocking the calling thread. Only for
// blocking-pool threads: a task of the run time must await lock() instead.
runtime::AsyncMutex::Guard lock_asset_lifecycle_blocking();

}  // namespace tavik::local_models
