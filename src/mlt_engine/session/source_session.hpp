#pragma once
// The source monitor's front end: one worker thread ("tavik-mlt-source")
// opens one media file at a time as an MLT graph, renders its frames and
// plays it back. Every operation is one request with its own reply channel,
// waited for without a time limit and recorded under `SourceMonitor`.

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/output_observer.hpp"
#include "mlt_engine/session/media_worker_error.hpp"
#include "mlt_engine/session/source_playback.hpp"
#include "tavik-mlt/audio_output/channel.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine::session {

inline constexpr std::string_view kSourceWorkerThread = "tavik-mlt-source";

template <typename T>
using SourceResult = std::expected<T, MltSourceSessionError>;
template <typename T>
using SourceReply = typename mlt::Channel<SourceResult<T>>::Sender;

// The open source as the worker reports it.
struct MltSourceGraphStatus {
    // Four bytes per presentation time of the media's index; 0 without one.
    std::uint64_t presentation_index_bytes = 0;
    // Frames of the source at its own rate; 0 when unknown.
    std::uint32_t duration_frames = 0;
    // The same media item was open already and nothing was rebuilt.
    bool reused = false;
};

// One pull of running playback: the frame when a new one is due, the clock
// sample, and when the next frame is due.
struct MltSourcePlaybackPull {
    std::optional<mlt::timeline::BgraFrame> frame;
    PlaybackSample sample;
    std::optional<Instant> next_deadline;
};

namespace source_request {
struct Ensure {
    types::MediaItem media;
    SourceReply<MltSourceGraphStatus> reply;
};
struct RenderFrameAtSeconds {
    std::string path;
    double seconds = 0.0;
    SourceReply<mlt::timeline::BgraFrame> reply;
};
struct StartPlayback {
    std::string path;
    bool resume = false;
    double seconds = 0.0;
    SourceReply<double> reply;
};
struct PullPlayback {
    std::string path;
    SourceReply<MltSourcePlaybackPull> reply;
};
struct StopPlayback {
    std::string path;
    SourceReply<std::optional<double>> reply;
};
struct Invalidate {};
struct AudioOutputEvent {
    OutputChangeRequest change;
};
struct Shutdown {};
}  // namespace source_request

using SourceRequest = std::variant<source_request::Ensure, source_request::RenderFrameAtSeconds,
                                   source_request::StartPlayback, source_request::PullPlayback,
                                   source_request::StopPlayback, source_request::Invalidate,
                                   source_request::AudioOutputEvent, source_request::Shutdown>;
using SourceRequestSender = mlt::Channel<SourceRequest>::Sender;
using SourceRequestReceiver = mlt::Channel<SourceRequest>::Receiver;

struct SourceWorkerContext {
    SourceRequestReceiver requests;
    std::optional<mlt::MltRuntime> runtime;
    MltDiagnostics diagnostics;
};
using SourceWorkerEntry = std::function<void(SourceWorkerContext)>;

class MltSourceSessionManager {
public:
    static SourceResult<MltSourceSessionManager> start_with_diagnostics(const mlt::MltRuntime& runtime,
                                                                        MltDiagnostics diagnostics,
                                                                        SourceWorkerEntry worker);
    // Without the audio output subscription (scripted workers in tests).
    static SourceResult<MltSourceSessionManager> start_without_audio(MltDiagnostics diagnostics,
                                                                     SourceWorkerEntry worker);

    MltSourceSessionManager(MltSourceSessionManager&&) noexcept;
    MltSourceSessionManager& operator=(MltSourceSessionManager&&) = delete;
    ~MltSourceSessionManager();

    SourceResult<MltSourceGraphStatus> ensure(types::MediaItem media) const;
    SourceResult<mlt::timeline::BgraFrame> render_frame_at_seconds(const std::string& path, double seconds) const;
    SourceResult<double> start_playback_with_resume(const std::string& path, bool resume, double seconds) const;
    SourceResult<MltSourcePlaybackPull> pull_playback(const std::string& path) const;
    SourceResult<std::optional<double>> stop_playback(const std::string& path) const;
    // Returns once queued.
    SourceResult<void> invalidate() const;

private:
    MltSourceSessionManager(SourceRequestSender requests, std::optional<mlt::OutputSubscription> subscription,
                            MltDiagnostics diagnostics, std::thread worker);
    static SourceResult<MltSourceSessionManager> start(std::optional<mlt::MltRuntime> runtime,
                                                       MltDiagnostics diagnostics, SourceWorkerEntry worker);
    template <typename T, typename Make>
    SourceResult<T> observed(const char* label, bool frame, Make make) const;

    SourceRequestSender requests_;
    std::optional<mlt::OutputSubscription> subscription_;
    MltDiagnostics diagnostics_;
    std::thread worker_;
};

}  // namespace tavik::mlt_engine::session
