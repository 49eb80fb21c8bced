#include "local_models/asset_lifecycle_lock.hpp"

namespace tavik::local_models {

runtime::AsyncMutex& asset_lifecycle_lock() {
    static runtime::AsyncMutex lock;
    return lock;
}

std::mutex& cleanup_lock() {
    static std::mutex lock;
    return lock;
}

runtime::AsyncMutex::Guard lock_asset_lifecycle_blocking() {
    return runtime::block_on(asset_lifecycle_lock().lock());
}

}  // namespace tavik::local_models
