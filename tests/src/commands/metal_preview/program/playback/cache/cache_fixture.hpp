#pragma once
// Playback frame caches for tests: made from their fields, without a project, a
// render session or a frame cache domain.

#include <cstdint>
#include <memory>
#include <string>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::testing {

// A frame cache key told apart by its first byte.
inline mlt_engine::MltFrameCacheKey key_of(std::uint8_t id) {
    utils::Digest32 digest{};
    digest[0] = id;
    return mlt_engine::MltFrameCacheKey(digest);
}

inline const std::string kSequenceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct CacheSpec {
    StartToken token = 1;
    std::uint64_t revision = 7;
    std::uint64_t epoch = 3;
    GraphVariant variant{};
    bool pregrade = false;
    OutputSize size{1920, 1080};
    preview::descriptor::DescriptorBuilder builder;
};

inline std::unique_ptr<PlaybackFrameCache> make_cache(CacheSpec spec = {}) {
    types::Sequence sequence;
    sequence.id = *utils::Uuid::parse(kSequenceId);
    sequence.width = 1920;
    sequence.height = 1080;
    auto identity = mlt_engine::MltRenderIdentityContext::create({sequence}, {}, spec.variant.proxy,
                                                                 spec.variant.effects);
    PlaybackFrameCacheFields fields{kSequenceId,
                                  sequence.id,
                                  sequence,
                                  std::move(*identity),
                                  spec.revision,
                                  spec.token,
                                  spec.epoch,
                                  mlt_engine::CacheNamespace{},
                                  spec.size,
                                  mlt_engine::MltFrameGrid{24, 1, 240},
                                  spec.pregrade,
                                  spec.variant,
                                  {},
                                  std::move(spec.builder)};
    return std::make_unique<PlaybackFrameCache>(std::move(fields));
}

// Set once the cache is dropped: dropping stops its render prefetch.
inline std::shared_ptr<std::atomic<bool>> dropped_flag(PlaybackFrameCache& cache) {
    return cache.render_prefetch().shared().stop;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::testing
