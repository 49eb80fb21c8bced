#pragma once
// A live MLT graph compiled from a render contract: a tractor whose track 0
// is the background and whose track i + 1 holds contract track i. It renders
// frames, is changed in place after small edits, and is dumped as MLT XML.
// One owner uses it at a time; it may move between threads. It owns every
// MLT object it created and closes them in a fixed order when dropped,
// releasing its source leases last.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/frame_bytes.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/render_diagnostics.hpp"
#include "tavik-mlt/timeline/split_plates.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt::timeline {

struct Graph;

// A rendered frame in memory: width × height BGRA pixels, rows top down.
struct BgraFrame {
    FrameBytes bytes;
    double sample_aspect = 1.0;
    std::uint64_t stride = 0;
    std::uint32_t frame = 0;  // the requested index
    std::uint32_t width = 0;  // as delivered by MLT
    std::uint32_t height = 0;
    DisplayColorSpace display_color_space = DisplayColorSpace::Rec709;
};

// The sequence's output LUT of an export.
struct OutputLut {
    std::filesystem::path path;
};

struct SplitPlates {
    std::optional<BgraFrame> below;
    std::optional<BgraFrame> above;
};

// How a spec becomes a graph. Every named compile below is one of these.
struct GraphCompileOptions {
    // Black ("#000000") under the tracks, or fully transparent.
    bool transparent_background = false;
    // Holds the spec's source leases while the graph is built (a caller
    // already holding them, or compiling where none apply, turns it off).
    bool hold_source_leases = true;
    // An export's output LUT, attached inside the same graph-construction gate.
    std::optional<OutputLut> output_lut;
    // Marks a single untouched media clip as native planar.
    bool media_transcode = false;
};

class CompiledTimeline {
public:
    static std::expected<CompiledTimeline, MltError> compile(const MltRuntime& runtime, const TimelineSpec& spec,
                                                             const GraphCompileOptions& options);
    // Background "#000000", with the source-lease scope.
    static std::expected<CompiledTimeline, MltError> compile(const MltRuntime& runtime,
                                                             const TimelineSpec& spec);
    // As compile, then the output LUT inside the same graph-construction gate.
    static std::expected<CompiledTimeline, MltError> compile_for_export(
        const MltRuntime& runtime, const TimelineSpec& spec, const std::optional<OutputLut>& lut);
    // A transparent background.
    static std::expected<CompiledTimeline, MltError> compile_for_thumbnail(const MltRuntime& runtime,
                                                                           const TimelineSpec& spec);
    // A transparent background, without holding the lease scope while compiling.
    static std::expected<CompiledTimeline, MltError> compile_over_transparent(
        const MltRuntime& runtime, const TimelineSpec& spec);
    // Marks a single untouched media clip as native planar.
    static std::expected<CompiledTimeline, MltError> compile_media_transcode(
        const MltRuntime& runtime, const TimelineSpec& spec);

    CompiledTimeline(CompiledTimeline&&) noexcept;
    CompiledTimeline& operator=(CompiledTimeline&&) noexcept;
    CompiledTimeline(const CompiledTimeline&) = delete;
    CompiledTimeline& operator=(const CompiledTimeline&) = delete;
    ~CompiledTimeline();

    // The graph as MLT XML, for diagnostics (and as melt's input in tests).
    std::expected<void, MltError> write_mlt_xml(const std::filesystem::path& path) const;

    std::expected<void, MltError> set_interframe_seek_window(std::chrono::nanoseconds window);
    std::expected<void, MltError> disable_source_image_cache();

    // Frame rendering. Sizes are the profile's unless given.
    std::expected<BgraFrame, MltError> render_bgra_frame(std::uint32_t frame);
    std::expected<BgraFrame, MltError> render_bgra_frame_at_size(std::uint32_t frame,
                                                                 std::int32_t width,
                                                                 std::int32_t height);
    std::expected<BgraFrame, MltError> render_bgra_frame_cancellable(
        std::uint32_t frame, std::shared_ptr<const std::atomic<bool>> cancel);
    std::expected<BgraFrame, MltError> render_bgra_frame_at_size_unless(
        std::uint32_t frame, std::int32_t width, std::int32_t height,
        const std::function<bool()>& predicate);
    std::expected<BgraFrame, MltError> render_bgra_frame_at_size_cancellable(
        std::uint32_t frame, std::int32_t width, std::int32_t height,
        std::shared_ptr<const std::atomic<bool>> cancel);

    // The frame shown at `seconds`, clamped to the last frame.
    std::expected<std::uint32_t, MltError> frame_index_at_seconds(double seconds) const;

    // Live retargeting: true when the graph now renders `new_spec`, false
    // when it must be recompiled (the graph is then unchanged).
    std::expected<bool, MltError> retarget_color_filters(const TimelineSpec& old_spec,
                                                         const TimelineSpec& new_spec);
    std::expected<bool, MltError> retarget_transforms(const TimelineSpec& old_spec,
                                                      const TimelineSpec& new_spec);
    std::expected<bool, MltError> retarget_timeline_positions(const TimelineSpec& old_spec,
                                                              const TimelineSpec& new_spec);

    // Isolated renders on the live graph, restored afterwards.
    std::expected<void, MltError> show_tracks(const std::vector<TrackSpec>& tracks,
                                              const std::vector<bool>& visible);
    std::expected<SplitPlates, MltError> render_split_plates(
        const TimelineSpec& compiled, std::uint32_t frame,
        const std::optional<split_plates::TrackMask>& below,
        const std::optional<split_plates::TrackMask>& above);
    std::expected<std::optional<BgraFrame>, MltError> render_isolated(const TimelineSpec& compiled,
                                                                      const TimelineSpec& layer,
                                                                      std::uint32_t frame);

    // Mixed program audio of [start, end) in chunks, one per MLT frame; the
    // graph's producer is left at the last frame sought.
    std::expected<AudioRenderSummary, MltError> render_f32_audio_chunks(
        const AudioRenderOptions& options, const AudioChunkCallback& callback);

    // Encodes the whole graph, or the options' frame range, to `path` and
    // checks the written file. The graph plays its whole length afterwards.
    std::expected<void, MltError> export_to(const std::filesystem::path& path,
                                            const ExportOptions& options);
    // Progress runs from 0 to 1 on this thread; the flag may be set from any
    // thread and is noticed within one 10 ms poll.
    std::expected<void, MltError> export_controlled(
        const std::filesystem::path& path, const ExportOptions& options,
        std::shared_ptr<const std::atomic<bool>> cancel, const std::function<void(float)>& progress);
    // One pass into every target; one target without a size is a plain export.
    std::expected<void, MltError> export_targets_controlled(
        const std::vector<ExportTarget>& targets, std::shared_ptr<const std::atomic<bool>> cancel,
        const std::function<void(float)>& progress);

    std::uint32_t duration() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    RenderPriority priority() const;
    void set_priority(RenderPriority priority);
    // The capture of the last render while TAVIK_FRAME_CAPTURE is on.
    const std::optional<NativeFrameCapture>& last_capture() const;

    // The graph's internals, for the building modules.
    Graph& graph() { return *graph_; }
    const Graph& graph() const { return *graph_; }

    explicit CompiledTimeline(std::unique_ptr<Graph> graph);

private:
    std::unique_ptr<Graph> graph_;
};

// A lease that keeps the runtime cache from deleting a source while a graph
// shows it; any shared object.
using SourceLease = std::shared_ptr<const void>;
// Receives a media path's bytes; answers a lease or none.
using SourceLeaseProvider = std::function<SourceLease(std::string_view path_bytes)>;

// Installs the process-wide provider once; later installations are ignored.
void install_source_lease_provider(SourceLeaseProvider provider);

}  // namespace tavik::mlt::timeline
