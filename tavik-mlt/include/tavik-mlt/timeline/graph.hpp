#pragma once
// The inside of a compiled timeline, shared by the modules that build and
// change it. The graph owns every handle in its lists; teardown closes them
// in a fixed order and releases the source leases last.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/live_timing.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt::timeline {

namespace direct_bgra {
class Plan;
}  // namespace direct_bgra

// (track index, clip index) in the contract.
using ClipKey = std::pair<std::size_t, std::size_t>;

struct Graph {
    explicit Graph(MltRuntime runtime);
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph();

    const MltApi& api() const { return runtime.api(); }

    MltRuntime runtime;
    std::optional<NativeFrameCapture> last_capture;
    std::vector<SourceLease> source_leases;
    std::vector<MltPlaylist> playlists;  // one per tractor track, background first
    std::vector<MltProducer> producers;
    std::vector<MltTransition> transitions;
    std::vector<MltFilter> filters;  // in attachment order
    std::vector<std::shared_ptr<const std::vector<std::byte>>> warp_tables;
    std::vector<CompiledTimeline> nested;
    std::string background_color;
    SequenceProfile sequence_profile;
    std::vector<std::pair<live_timing::SharedProducerKey, MltProducer>> producer_cache;
    std::map<ClipKey, std::size_t> clip_compositors;
    std::map<ClipKey, std::vector<MltFilter>> color_bindings;
    FrameBufferPool frame_pool;
    // Set when the picture is one untouched media clip at a time: frames of
    // plain sources then skip MLT's conversion and the compositor.
    std::shared_ptr<direct_bgra::Plan> direct_bgra;
    // Whether the last frame rendered took that path.
    bool last_frame_direct = false;
    MltProfile profile = nullptr;
    MltTractor tractor = nullptr;
    std::uint64_t track_count = 0;
    double sample_aspect = 1.0;
    std::uint32_t duration = 0;
    std::uint32_t audio_sample_rate = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 0;
    bool owned_compositor = false;
    bool native_planar = false;
    RenderPriority priority = RenderPriority::Foreground;
    bool progressive = true;
    bool top_field_first = false;
    bool output_linear = false;
    DisplayColorSpace display_color_space = DisplayColorSpace::Rec709;

    // MLT's mlt_events_block and mlt_events_unblock, when the library
    // exports them (outside the required table: nothing fails without them).
    using EventsSwitch = void (*)(MltProperties properties, void* service);
    EventsSwitch events_block = nullptr;
    EventsSwitch events_unblock = nullptr;

    MltProducer tractor_producer() const { return api().mlt_tractor_producer(tractor); }
    MltProducer cached_producer(const live_timing::SharedProducerKey& key) const;
};

using Status = std::expected<void, MltError>;

inline std::unexpected<MltError> operation_failed(std::string_view operation, int code) {
    return std::unexpected(MltError::operation(operation, code));
}
inline std::unexpected<MltError> service_failed(std::string_view kind, std::string service,
                                                std::string resource) {
    return std::unexpected(MltError::service_creation(kind, std::move(service), std::move(resource)));
}

// The text as a C string, or InvalidString naming `field` when it holds a
// zero byte.
std::expected<std::string, MltError> cstring(std::string_view text, std::string_view field);

// The frame as MLT's signed position, or "frame position exceeds the MLT
// ABI range".
std::expected<MltPosition, MltError> position(std::uint64_t frame);
inline constexpr std::string_view kFramePositionError = "frame position exceeds the MLT ABI range";

Status set_property(const MltApi& api, MltProperties properties, std::string_view name,
                    std::string_view value);
Status set_property_int(const MltApi& api, MltProperties properties, std::string_view name,
                        std::int32_t value);
// An animated double through MLT's keyframe setter, one call per point.
Status set_property_anim(const MltApi& api, MltProperties properties, const char* name,
                         double value, std::uint64_t frame, MltPosition length,
                         std::uint8_t interpolation);

// The size of the tractor's avformat producer cache for a value of
// MLT_AVFORMAT_PRODUCER_CACHE: a positive decimal, else 64.
int producer_cache_size(const char* value);

// One track as a playlist at `tractor_track` of the tractor (0 is the
// background), with its clips, clip-edge mixes and track audio controls.
// The new playlist is appended to the graph's playlists.
Status compile_track(Graph& graph, const TrackSpec& track, std::size_t track_index,
                     std::uint64_t tractor_track);
// The background track: one clip of `color` over the whole timeline.
Status compile_background(Graph& graph, std::uint32_t duration, const std::string& color);

// Compiles a timeline used inside this one (a nested clip source or a track
// matte) with the same runtime: no display transform, the parent's
// compositing and linear-light mode, Rec. 709 display.
std::expected<CompiledTimeline, MltError> compile_nested_graph(const Graph& parent,
                                                               const TimelineSpec& spec,
                                                               std::string_view background);

}  // namespace tavik::mlt::timeline
