#pragma once
// A window's still-frame decoders: four of them over two shared frame
// caches, the first two on one cache and the last two on the other.

#include <array>
#include <memory>

#include "preview/av_decoder.hpp"
#include "runtime/guarded.hpp"

namespace tavik::state::app {

using SharedAvDecoder = std::shared_ptr<runtime::BlockingLocked<preview::AvDecoder>>;

class PlaybackDomain {
public:
    PlaybackDomain();
    PlaybackDomain(const PlaybackDomain&) = delete;
    PlaybackDomain& operator=(const PlaybackDomain&) = delete;

    // Only the first decoder serves cached frames whatever their time.
    std::array<SharedAvDecoder, 4> decoders;
    // The cache of the last two decoders, which the domain uses itself.
    std::shared_ptr<preview::AvFrameCache> frame_cache;
    runtime::MutexLocked<bool> busy;  // false at start
    // Previews may use local proxies in place of their sources; off for
    // every new window, never persisted.
    runtime::MutexLocked<bool> proxy_mode;
};

}  // namespace tavik::state::app
