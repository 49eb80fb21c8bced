#pragma once
// A window's proxy transcode jobs: which media items have a proxy being made.

#include <set>

#include "utils/uuid.hpp"

namespace tavik::commands::proxy {

struct ProxyJobState {
    std::set<utils::Uuid> running;  // media ids with a proxy job in flight
};

}  // namespace tavik::commands::proxy
