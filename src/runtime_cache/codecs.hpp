#pragma once
// The JSON codecs of the runtime cache's records. Included by the sources
// that read or write them (and by the IPC reader of the preferences), not by
// the record headers, which many files see.

#include "runtime_cache/preferences.hpp"
#include "runtime_cache/snapshot.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::runtime_cache::CachePreferences>
    : tavik::json::Record<tavik::runtime_cache::CachePreferences, "CachePreferences"> {
    using P = tavik::runtime_cache::CachePreferences;
    static constexpr auto fields = std::tuple{
        field<"location">(&P::location).with_default(),
        field<"maxBytes">(&P::max_bytes).with_default(),
        field<"unusedDays">(&P::unused_days).with_default(),
        field<"previousLocations">(&P::previous_locations).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::runtime_cache::CacheSnapshot>
    : tavik::json::Record<tavik::runtime_cache::CacheSnapshot, "CacheSnapshot"> {
    using S = tavik::runtime_cache::CacheSnapshot;
    static constexpr auto fields = std::tuple{
        field<"preferences">(&S::preferences),
        field<"activeLocation">(&S::active_location),
        field<"fallback">(&S::fallback),
        field<"framesBytes">(&S::frames_bytes),
        field<"graphicsBytes">(&S::graphics_bytes),
        field<"protectedBytes">(&S::protected_bytes),
        field<"effectiveMaxBytes">(&S::effective_max_bytes),
        field<"availableBytes">(&S::available_bytes),
        field<"removedBytes">(&S::removed_bytes),
        field<"cleanupErrors">(&S::cleanup_errors),
    };
};

// Compiled once, in codecs.cpp.
TAVIK_JSON_EXTERN(tavik::runtime_cache::CachePreferences);
TAVIK_JSON_EXTERN(tavik::runtime_cache::CacheSnapshot);
