#pragma once
// The frame cache counters as the page reads them.

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltFrameCacheStatus>
    : tavik::json::Record<tavik::mlt_engine::MltFrameCacheStatus, "MltFrameCacheStatus"> {
    using S = tavik::mlt_engine::MltFrameCacheStatus;
    static constexpr auto fields = std::tuple{
        field<"memoryCount">(&S::memory_count), field<"memoryBytes">(&S::memory_bytes),
        field<"diskCount">(&S::disk_count),     field<"diskBytes">(&S::disk_bytes),
        field<"memoryHits">(&S::memory_hits),   field<"diskHits">(&S::disk_hits),
        field<"misses">(&S::misses),
    };
};

// Compiled once, in status_json.cpp.
TAVIK_JSON_EXTERN(tavik::mlt_engine::MltFrameCacheStatus);
