#pragma once
// What the page is shown of the runtime cache.

#include <cstdint>
#include <string>

#include "runtime_cache/preferences.hpp"

namespace tavik::runtime_cache {

struct CacheSnapshot {
    CachePreferences preferences;
    std::string active_location;
    bool fallback = false;  // a location is configured and another one is active
    std::uint64_t frames_bytes = 0;
    std::uint64_t graphics_bytes = 0;
    std::uint64_t protected_bytes = 0;
    std::uint64_t effective_max_bytes = 0;
    std::uint64_t available_bytes = 0;  // on the active location's volume, 0 when unknown
    std::uint64_t removed_bytes = 0;    // by the sweep this snapshot reports on
    std::uint64_t cleanup_errors = 0;

    friend bool operator==(const CacheSnapshot&, const CacheSnapshot&) = default;
};

// Compact JSON, keys in the order above.
std::string to_json_text(const CacheSnapshot& snapshot);

}  // namespace tavik::runtime_cache
