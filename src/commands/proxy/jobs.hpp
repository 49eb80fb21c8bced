#pragma once
// A window's proxy transcode jobs: which media items have a proxy being made.

#include <atomic>
#include <memory>
#include <set>

#include "utils/uuid.hpp"

namespace tavik::commands::proxy {

struct ProxyJobState {
    std::set<utils::Uuid> running;  // media ids with a proxy job in flight
    // Raised to stop the job in flight; the job polls it between steps.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    bool cancelled = false;  // the job in flight was asked to stop
};

}  // namespace tavik::commands::proxy
