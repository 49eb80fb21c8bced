#pragma once
// The thumbnail worker ("tavik-mlt-thumbnails") renders batches of frames of
// one media file for filmstrips and tiles; the video card worker
// ("tavik-mlt-video-card") renders single frames for the page's media cards
// on a thread of its own, so cards never wait behind filmstrips. Requests
// reach them through clients that queue them and wait for the answers.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/frame_target.hpp"
#include "mlt_engine/session/media_worker_error.hpp"
#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "tavik-mlt/audio_output/channel.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

inline constexpr std::string_view kThumbnailWorkerThread = "tavik-mlt-thumbnails";
inline constexpr std::string_view kVideoCardWorkerThread = "tavik-mlt-video-card";

template <typename T>
using MediaResult = std::expected<T, MediaWorkerError>;
template <typename T>
using MediaReply = typename mlt::Channel<MediaResult<T>>::Sender;

namespace thumbnail_request {
struct RenderBatch {
    types::MediaItem media;
    std::vector<double> times;
    std::optional<FrameSize> size;
    MediaReply<std::vector<mlt::timeline::BgraFrame>> reply;
    // 0 for a batch someone waits on; 1 and 2 for background batches, which
    // give way to program playback and foreground renders.
    std::uint8_t priority = 0;
};
struct Shutdown {};
}  // namespace thumbnail_request
using ThumbnailRequest = std::variant<thumbnail_request::RenderBatch, thumbnail_request::Shutdown>;

namespace card_request {
// Which item is open for the path, while its file is unchanged.
struct OpenMedia {
    std::string path;
    MediaReply<std::optional<types::MediaItem>> reply;
};
struct Open {
    types::MediaItem media;
    MediaReply<void> reply;
};
struct Render {
    std::string path;
    double seconds = 0.0;
    std::optional<FrameSize> size;
    MediaReply<mlt::timeline::BgraFrame> reply;
};
struct Shutdown {};
}  // namespace card_request
using CardRequest =
    std::variant<card_request::OpenMedia, card_request::Open, card_request::Render, card_request::Shutdown>;

// What a media worker thread is handed.
template <typename R>
struct MediaWorkerContext {
    typename mlt::Channel<R>::Receiver requests;
    std::optional<mlt::MltRuntime> runtime;
    MltDiagnostics diagnostics;
};
using ThumbnailWorkerEntry = std::function<void(MediaWorkerContext<ThumbnailRequest>)>;
using CardWorkerEntry = std::function<void(MediaWorkerContext<CardRequest>)>;

// Cheap to clone and to move to any thread.
class MltThumbnailClient {
public:
    MltThumbnailClient(mlt::Channel<ThumbnailRequest>::Sender requests, MltDiagnostics diagnostics)
        : requests_(std::move(requests)), diagnostics_(std::move(diagnostics)) {}
    // One frame per time, in order, or the batch's first error.
    MediaResult<std::vector<mlt::timeline::BgraFrame>> render_frames_inner(types::MediaItem media,
                                                                           std::vector<double> times,
                                                                           std::optional<FrameSize> size,
                                                                           std::uint8_t priority = 0) const;

private:
    mlt::Channel<ThumbnailRequest>::Sender requests_;
    MltDiagnostics diagnostics_;
};

class MltCardFrameClient {
public:
    MltCardFrameClient(mlt::Channel<CardRequest>::Sender requests, MltDiagnostics diagnostics)
        : requests_(std::move(requests)), diagnostics_(std::move(diagnostics)) {}
    // The open item when it is the one for `path` and its file is unchanged,
    // so that the caller can skip `open`.
    MediaResult<std::optional<types::MediaItem>> open_media(const std::string& path) const;
    // Opens the item, replacing whatever was open (never reused).
    MediaResult<void> open(types::MediaItem media) const;
    MediaResult<mlt::timeline::BgraFrame> render(const std::string& path, double seconds,
                                                 std::optional<FrameSize> size) const;

private:
    mlt::Channel<CardRequest>::Sender requests_;
    MltDiagnostics diagnostics_;
};

// A started media worker: the sending end of its queue and its thread;
// dropping it sends the shutdown request and joins.
template <typename R>
class MediaWorkerHandle {
public:
    MediaWorkerHandle(typename mlt::Channel<R>::Sender requests, std::thread worker)
        : requests_(std::move(requests)), worker_(std::move(worker)) {}
    MediaWorkerHandle(MediaWorkerHandle&&) noexcept = default;
    MediaWorkerHandle& operator=(MediaWorkerHandle&&) = delete;
    ~MediaWorkerHandle();

    const typename mlt::Channel<R>::Sender& requests() const { return requests_; }

private:
    typename mlt::Channel<R>::Sender requests_;
    std::thread worker_;
};

class MltThumbnailSessionManager {
public:
    static MediaResult<MltThumbnailSessionManager> start_with_diagnostics(std::optional<mlt::MltRuntime> runtime,
                                                                          MltDiagnostics diagnostics,
                                                                          ThumbnailWorkerEntry worker);
    MltThumbnailClient client() const { return MltThumbnailClient(worker_.requests(), diagnostics_); }

private:
    MltThumbnailSessionManager(MediaWorkerHandle<ThumbnailRequest> worker, MltDiagnostics diagnostics)
        : worker_(std::move(worker)), diagnostics_(std::move(diagnostics)) {}
    MediaWorkerHandle<ThumbnailRequest> worker_;
    MltDiagnostics diagnostics_;
};

class MltCardFrameSession {
public:
    static MediaResult<MltCardFrameSession> start_with_diagnostics(std::optional<mlt::MltRuntime> runtime,
                                                                   MltDiagnostics diagnostics, CardWorkerEntry worker);
    MltCardFrameClient client() const { return MltCardFrameClient(worker_.requests(), diagnostics_); }

private:
    MltCardFrameSession(MediaWorkerHandle<CardRequest> worker, MltDiagnostics diagnostics)
        : worker_(std::move(worker)), diagnostics_(std::move(diagnostics)) {}
    MediaWorkerHandle<CardRequest> worker_;
    MltDiagnostics diagnostics_;
};

// One batch of the thumbnail worker for its open source.
struct ThumbnailBatch {
    std::span<const double> times;
    // Keyframe times in whole milliseconds, ascending; present when
    // keyframe snapping applies to this batch.
    std::optional<std::span<const std::uint32_t>> keyframes;
    double frame_rate = 0.0;
    std::shared_ptr<const PresentationTimeIndex> presentation;
    mlt::timeline::CompiledTimeline* graph = nullptr;
    std::optional<FrameSize> size;
    utils::Uuid media_id;
    std::string_view snap_label;
    bool source_rebuilt = false;
};

// The time actually rendered for a requested time: near its keyframe, then
// onto a presentation time.
double thumbnail_render_time(const ThumbnailBatch& batch, double requested);

// Renders every time in order, one diagnostics operation each; the first
// failure ends the batch and drops the frames rendered so far.
MediaResult<std::vector<mlt::timeline::BgraFrame>> render_frames(const ThumbnailBatch& batch,
                                                                 const MltDiagnostics& diagnostics);

}  // namespace tavik::mlt_engine::session
