#pragma once
// The frames a playback frame cache has described lately: frame index to
// frame descriptor, at most 32 of them, and the keys computed from them in
// the last 100 ms (the probe cache), so a playhead that asks again for a
// frame costs no descriptor build, no identity and no hash.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <span>
#include <utility>

#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/descriptor_builder.hpp"
#include "preview/descriptor/frame_descriptor.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::mlt_engine {
class MltRenderIdentityContext;
}

namespace tavik::commands::metal_preview::program::playback::cache {

struct TimedProbe {
    std::chrono::steady_clock::time_point probed_at;
    mlt_engine::MltFrameCacheKey key;
    std::uint32_t frame_index = 0;
};

class DescriptorWindow {
public:
    static constexpr std::size_t kCapacity = 32;
    static constexpr std::chrono::milliseconds kProbeReuse{100};

    // A new index joins the back of the order; a known one keeps its place.
    // The oldest indices beyond the capacity leave with their probes.
    void insert(std::uint32_t frame_index, ::tavik::preview::descriptor::FrameDescriptor descriptor);
    const ::tavik::preview::descriptor::FrameDescriptor* find(std::uint32_t frame_index) const;

    const TimedProbe* probe(std::uint32_t frame_index) const;
    void store_probe(TimedProbe probe);
    // Keeps the descriptors.
    void clear_probes() { probes_.clear(); }

    std::size_t size() const { return descriptors_.size(); }
    std::size_t probe_count() const { return probes_.size(); }

private:
    std::deque<std::uint32_t> order_;
    std::map<std::uint32_t, ::tavik::preview::descriptor::FrameDescriptor> descriptors_;
    std::map<std::uint32_t, TimedProbe> probes_;
};

// What frame probing needs of a cache (or of the render-ahead planner's
// copies of it).
struct PlaybackProbe {
    mlt_engine::CacheNamespace probe_context{};
    std::uint64_t revision = 0;
    std::uint64_t cache_epoch = 0;
    OutputSize output_size;
    const types::Sequence* sequence = nullptr;
    mlt_engine::MltRenderIdentityContext* identity = nullptr;
    DescriptorWindow* window = nullptr;
    bool effects = false;
    bool proxy = false;
    // Builds descriptors for frames the window does not hold.
    const ::tavik::preview::descriptor::DescriptorBuilder* builder = nullptr;
};

struct ProbedFrame {
    mlt_engine::MltFrameCacheKey key;
    std::uint32_t frame_index = 0;
};

// The key of frame `frame_index` at `seconds`. Failures are PlaybackErrors.
std::expected<ProbedFrame, TavikError> probe_frame(
    PlaybackProbe& probe, std::uint32_t frame_index, double seconds,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tavik::commands::metal_preview::program::playback::cache
