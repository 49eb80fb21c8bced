// One frame index of a compiled timeline turned into BGRA pixels: the MLT
// calls of one render under the decoder gate and a cancellation scope, the
// conversion into a pooled buffer, and the diagnostics a render feeds.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tavik-mlt/src/cancellation.hpp"
#include "tavik-mlt/src/frame_copy.hpp"
#include "tavik-mlt/src/timeline/direct_bgra.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/scrub_diag.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/timeline/graph.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr MltImageFormat kMltImageRgba64 = 10;
constexpr MltImageFormat kMltImageYuv420p = 4;

struct RenderRequest {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The caller's cancel flag; none for the plain entry points.
    std::shared_ptr<const std::atomic<bool>> cancel;
    // Polled while waiting and at fixed points; true abandons the render.
    std::function<bool()> predicate;
};

// What MLT delivered, still owned by its frame.
struct DeliveredImage {
    MltFrame frame = nullptr;
    std::uint8_t* image = nullptr;
    MltImageFormat format = 0;
    int width = 0;
    int height = 0;
    // The planes of a plain source, to convert without MLT (see direct_bgra).
    bool direct = false;
    bool full_range = false;
    // The source did not qualify for that: render through MLT's path.
    bool declined = false;
};

// Closes the MLT frame exactly once.
class OwnedFrame {
public:
    OwnedFrame(const MltApi& api, MltFrame frame) : api_(&api), frame_(frame) {}
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;
    ~OwnedFrame() { close(); }
    void close() {
        if (frame_ != nullptr) api_->mlt_frame_close(std::exchange(frame_, nullptr));
    }
    void release() { frame_ = nullptr; }

private:
    const MltApi* api_;
    MltFrame frame_;
};

std::string fixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

std::expected<BgraFrame, MltError> render_frame_at_size_unlocked(Graph& graph, std::uint32_t frame,
                                                                 const RenderRequest& request) {
    graph.last_capture.reset();
    graph.last_frame_direct = false;
    if (frame >= graph.duration) {
        return std::unexpected(MltError(mlt_error_kind::FrameOutOfRange{frame, graph.duration}));
    }
    if (request.width < 1 || request.height < 1) {
        return invalid_timeline("preview dimensions must be non-zero i32-sized values");
    }
    const MltRuntime runtime = graph.runtime;
    const MltApi& api = runtime.api();
    const bool scrub = scrub_diag_enabled();
    const bool capture = frame_capture::frame_capture_enabled();
    RenderTimings timings = RenderTimings::with_resources(
        scrub || capture, scrub ? &render_resources::snapshot : &render_resources::empty_snapshot);
    frame_capture::FrameCaptureRecord record;

    const auto aborted = [&request] {
        return (request.predicate && request.predicate()) ||
               (request.cancel && request.cancel->load(std::memory_order_acquire));
    };
    const RenderPriority priority = graph.priority;
    const std::optional<std::chrono::nanoseconds> max_wait =
        priority == RenderPriority::Background
            ? std::optional<std::chrono::nanoseconds>(kBackgroundMaxWait)
            : std::nullopt;

    // The picture's own playlist stands in for the tractor when the graph
    // shows one untouched clip here at the sequence's size.
    const std::shared_ptr<direct_bgra::Plan> plan = graph.direct_bgra;
    const bool try_direct = plan != nullptr && !capture && request.width > 0 &&
                            static_cast<std::uint32_t>(request.width) == graph.width &&
                            static_cast<std::uint32_t>(request.height) == graph.height &&
                            graph.width % 2 == 0 && graph.height % 2 == 0 &&
                            plan->playlist() < graph.playlists.size() && plan->covers(frame);

    const auto render_once = [&](bool direct) -> std::expected<DeliveredImage, MltError> {
        if (aborted()) return std::unexpected(MltError::render_aborted());
        MltProducer producer = direct ? api.mlt_playlist_producer(graph.playlists[plan->playlist()])
                                      : graph.tractor_producer();
        auto at = position(frame);
        if (!at) return std::unexpected(std::move(at).error());
        const auto seek_started = std::chrono::steady_clock::now();
        if (const int code = api.mlt_producer_seek(producer, *at); code != 0) {
            return std::unexpected(MltError::operation("producer_seek", code));
        }
        const double seek_ms = elapsed_ms(seek_started);
        timings.mark(RenderPhase::Seek);
        if (aborted()) return std::unexpected(MltError::render_aborted());
        MltService service = api.mlt_producer_service(producer);
        if (capture) record.reset(reinterpret_cast<std::uintptr_t>(service));

        MltFrame mlt_frame = nullptr;
        const int got = api.mlt_service_get_frame(service, &mlt_frame, 0);
        const double get_frame_ms = elapsed_ms(seek_started);
        timings.mark(RenderPhase::GetFrame);
        OwnedFrame owned(api, mlt_frame);
        if (got != 0) return std::unexpected(MltError::operation("service_get_frame", got));
        if (mlt_frame == nullptr) {
            return std::unexpected(MltError(
                mlt_error_kind::InvalidVideoFrame{"service_get_frame returned null"}));
        }
        if (aborted()) return std::unexpected(MltError::render_aborted());

        MltProperties properties = api.mlt_frame_properties(mlt_frame);
        Status set = set_property_int(api, properties, "consumer.tavik.strict_decode", 1);
        if (set) set = set_property_int(api, properties, "consumer.progressive", graph.progressive ? 1 : 0);
        if (set) {
            set = set_property_int(api, properties, "consumer.top_field_first",
                                   graph.top_field_first ? 1 : 0);
        }
        if (set) set = set_property(api, properties, "consumer.color_range", "pc");
        if (set) set = set_property(api, properties, "consumer.rescale", "bilinear");
        if (set && capture) {
            // The module reads the record by address while this render holds
            // it; safe because the graph only ever loads its own XML.
            set = set_property(api, properties, "consumer.tavik.frame_capture",
                               std::to_string(reinterpret_cast<std::uintptr_t>(record.bytes.data())));
        }
        if (!set) return std::unexpected(std::move(set).error());
        timings.mark(RenderPhase::Properties);

        DeliveredImage delivered{mlt_frame, nullptr, kMltImageRgba, request.width, request.height};
        if (direct) {
            // Decided before decoding, from what the producer put on the frame.
            const std::optional<bool> full_range =
                direct_bgra::source_full_range(api, properties, request.width, request.height);
            if (!full_range) return DeliveredImage{.declined = true};
            delivered.format = kMltImageYuv420p;
            delivered.direct = true;
            delivered.full_range = *full_range;
        }
        const auto image_started = std::chrono::steady_clock::now();
        if (const int code = api.mlt_frame_get_image(mlt_frame, &delivered.image, &delivered.format,
                                                     &delivered.width, &delivered.height, 0);
            code != 0) {
            return std::unexpected(MltError::operation("frame_get_image", code));
        }
        const double get_image_ms = elapsed_ms(image_started);
        timings.mark(RenderPhase::GetImage);
        if (direct && (delivered.format != kMltImageYuv420p || delivered.width != request.width ||
                       delivered.height != request.height)) {
            return DeliveredImage{.declined = true};
        }
        if (delivered.image == nullptr ||
            (!direct && delivered.format != kMltImageRgba && delivered.format != kMltImageRgba64) ||
            delivered.width <= 0 || delivered.height <= 0) {
            char reason[160];
            std::snprintf(reason, sizeof reason, "buffer=%p, format=%d, dimensions=%dx%d",
                          static_cast<void*>(delivered.image), delivered.format, delivered.width,
                          delivered.height);
            return std::unexpected(MltError(mlt_error_kind::InvalidVideoFrame{reason}));
        }
        if (scrub) {
            std::fprintf(stderr,
                         "[scrub_diag] timeline_render frame=%" PRIu32
                         " priority=%s seek_ms=%.1f get_frame_ms=%.1f get_image_ms=%.1f out=%dx%d"
                         " path=%s\n",
                         frame, std::string(render_priority_name(priority)).c_str(), seek_ms,
                         get_frame_ms, get_image_ms, delivered.width, delivered.height,
                         direct ? "direct_bgra" : "mlt");
        }
        timings.mark(RenderPhase::ImageLog);
        // The frame now belongs to the caller.
        owned.release();
        return delivered;
    };
    const auto render = [&]() -> std::expected<DeliveredImage, MltError> {
        timings.mark(RenderPhase::GateEnter);
        if (try_direct) {
            auto delivered = render_once(true);
            if (!delivered || !delivered->declined) return delivered;
        }
        return render_once(false);
    };

    auto gated = with_decoder_gate_cancellable(priority, max_wait, aborted, true, [&] {
        return api::cancellation::with_scope(
            api.cancel_swap, request.cancel.get(), priority == RenderPriority::Background, render,
            [&api](DeliveredImage image) { api.mlt_frame_close(image.frame); });
    });
    if (!gated) return std::unexpected(MltError::render_aborted());
    if (!*gated) return std::unexpected(std::move(*gated).error());
    const DeliveredImage image = **gated;
    OwnedFrame owned(api, image.frame);
    if (request.cancel && request.cancel->load(std::memory_order_acquire)) {
        return std::unexpected(MltError::render_aborted());
    }

    timings.mark(RenderPhase::GateExit);
    const auto convert_started = std::chrono::steady_clock::now();
    graph.last_frame_direct = image.direct;
    const std::uint64_t bytes_per_pixel = image.format == kMltImageRgba64 ? 8 : 4;
    const auto width = static_cast<std::uint64_t>(image.width);
    const auto height = static_cast<std::uint64_t>(image.height);
    const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
    // Planar 4:2:0 holds a luma byte per pixel and two quarter-size chroma planes.
    unsigned __int128 source_size = image.direct ? pixels * 3 / 2 : pixels * bytes_per_pixel;
    if (source_size > UINT64_MAX || source_size > SIZE_MAX) {
        return std::unexpected(MltError(mlt_error_kind::InvalidVideoFrame{"frame byte count overflowed"}));
    }
    // The planar conversion writes every byte of its buffer; the copies append.
    const auto frame_size = static_cast<std::size_t>(width * 4 * height);
    FrameBytes bytes = image.direct ? graph.frame_pool.take_for_overwrite(frame_size) : graph.frame_pool.take(frame_size);
    timings.mark(RenderPhase::Allocation);
    const std::span<const std::uint8_t> source(image.image, static_cast<std::size_t>(source_size));
    if (image.direct) {
        if (auto converted = plan->convert(source.data(), image.width, image.height, image.full_range,
                                           bytes.buffer());
            !converted) {
            return std::unexpected(std::move(converted).error());
        }
    } else if (image.format == kMltImageRgba64) {
        frame_copy::copy_rgba64_as_bgra(source, bytes.buffer());
    } else {
        frame_copy::copy_rgba_as_bgra(source, bytes.buffer());
    }
    timings.mark(RenderPhase::Convert);

    BgraFrame result{std::move(bytes), graph.sample_aspect, width * 4, frame,
                     static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                     graph.display_color_space};
    if (!scrub && !capture) return result;
    const double convert_ms = elapsed_ms(convert_started);
    owned.close();
    timings.mark(RenderPhase::Close);
    if (scrub) {
        const double close_ms = elapsed_ms(convert_started) - convert_ms;
        std::fprintf(stderr, "[scrub_diag] timeline_render_tail convert_ms=%s close_ms=%s\n",
                     fixed2(convert_ms).c_str(), fixed2(close_ms).c_str());
    }
    timings.mark(RenderPhase::TailLog);
    if (capture) graph.last_capture = NativeFrameCapture{record, timings.phase_durations_ms()};
    if (scrub) timings.report(frame);
    return result;
}

RenderRequest profile_sized(const Graph& graph) {
    RenderRequest request;
    request.width = static_cast<std::int32_t>(std::min<std::uint32_t>(graph.width, kMltAbiMax));
    request.height = static_cast<std::int32_t>(std::min<std::uint32_t>(graph.height, kMltAbiMax));
    return request;
}

}  // namespace

std::expected<BgraFrame, MltError> CompiledTimeline::render_bgra_frame(std::uint32_t frame) {
    return render_frame_at_size_unlocked(*graph_, frame, profile_sized(*graph_));
}

std::expected<BgraFrame, MltError> CompiledTimeline::render_bgra_frame_at_size(std::uint32_t frame,
                                                                               std::int32_t width,
                                                                               std::int32_t height) {
    RenderRequest request;
    request.width = width;
    request.height = height;
    return render_frame_at_size_unlocked(*graph_, frame, request);
}

std::expected<BgraFrame, MltError> CompiledTimeline::render_bgra_frame_cancellable(
    std::uint32_t frame, std::shared_ptr<const std::atomic<bool>> cancel) {
    RenderRequest request = profile_sized(*graph_);
    request.cancel = std::move(cancel);
    return render_frame_at_size_unlocked(*graph_, frame, request);
}

std::expected<BgraFrame, MltError> CompiledTimeline::render_bgra_frame_at_size_unless(
    std::uint32_t frame, std::int32_t width, std::int32_t height,
    const std::function<bool()>& predicate) {
    RenderRequest request;
    request.width = width;
    request.height = height;
    request.predicate = predicate;
    return render_frame_at_size_unlocked(*graph_, frame, request);
}

std::expected<BgraFrame, MltError> CompiledTimeline::render_bgra_frame_at_size_cancellable(
    std::uint32_t frame, std::int32_t width, std::int32_t height,
    std::shared_ptr<const std::atomic<bool>> cancel) {
    RenderRequest request;
    request.width = width;
    request.height = height;
    request.cancel = std::move(cancel);
    return render_frame_at_size_unlocked(*graph_, frame, request);
}

std::expected<std::uint32_t, MltError> CompiledTimeline::frame_index_at_seconds(double seconds) const {
    if (!std::isfinite(seconds) || seconds < 0) {
        return invalid_timeline("preview time must be finite and non-negative");
    }
    const double x = seconds * graph_->frame_rate_num / graph_->frame_rate_den + 0.000001;
    std::uint32_t index = 0;
    if (x >= 4294967295.0) {
        index = 4294967295U;
    } else if (x > 0) {
        index = static_cast<std::uint32_t>(std::floor(x));
    }
    const std::uint32_t last = graph_->duration == 0 ? 0 : graph_->duration - 1;
    return std::min(index, last);
}

}  // namespace tavik::mlt::timeline
