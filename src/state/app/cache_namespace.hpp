#pragma once
// The namespace a window's frames are keyed under: its cache domain's id, so
// frames of two windows never share a key.

#include <algorithm>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "state/app/cache_domain.hpp"

namespace tavik::state::app {

inline mlt_engine::CacheNamespace cache_namespace_of(const utils::Uuid& domain_id) {
    mlt_engine::CacheNamespace out{};
    const auto& bytes = domain_id.bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

inline mlt_engine::CacheNamespace cache_namespace_of(const CacheDomain& domain) {
    return cache_namespace_of(domain.domain_id());
}

}  // namespace tavik::state::app
