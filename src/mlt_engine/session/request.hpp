#pragma once
// The requests a program graph worker serves, one record per kind, in the
// order the worker knows them. Every kind with an answer carries its own
// one-shot reply sender and is answered exactly once; a request dropped
// unanswered closes its channel, which the waiting caller reads as the
// worker having stopped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "mlt_engine/output_observer.hpp"
#include "mlt_engine/session/audio_status.hpp"
#include "mlt_engine/session/compile_request.hpp"
#include "mlt_engine/session/frame_request.hpp"
#include "mlt_engine/session/frame_target.hpp"
#include "mlt_engine/session/frame_trace_slot.hpp"
#include "mlt_engine/session/graph_options.hpp"
#include "mlt_engine/session/graph_status.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "mlt_engine/session/spatial_cut.hpp"
#include "preview/rendered_frame.hpp"
#include "tavik-mlt/audio_output/channel.hpp"
#include "tavik-mlt/audio_output/state.hpp"
#include "tavik-mlt/timeline/audio_playback.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

template <typename T>
using SessionResult = std::expected<T, MltSessionError>;

// The sending half of one request's reply channel.
template <typename T>
using Reply = typename mlt::Channel<SessionResult<T>>::Sender;

using AudioPlaybackParameters = mlt::timeline::AudioPlaybackOptions;

// Answers whether a primed frame is still wanted.
using StillWanted = std::function<bool()>;

struct Acknowledged {};

// Which graph a request is about.
struct GraphRef {
    utils::Uuid sequence_id;
    std::uint64_t revision = 0;
    GraphOptions options;
};

namespace request {
struct PrimeFrame {
    GraphRef graph;
    std::uint32_t frame = 0;
    std::uint32_t window_first = 0;
    std::uint32_t window_last = 0;
    FrameSize size;
    StillWanted still_wanted;
    Reply<void> reply;
};
struct Compile {
    std::unique_ptr<MltSessionCompileRequest> request;
    Reply<MltGraphStatus> reply;
};
struct Status {
    utils::Uuid sequence_id;
    typename mlt::Channel<std::optional<MltGraphStatus>>::Sender reply;
};
struct RenderFrame {
    GraphRef graph;
    std::uint32_t frame = 0;
    FrameTarget target;
    CancelFlag cancel;
    FrameTraceSlot trace;
    Reply<preview::RenderedFrame> reply;
};
struct WarmFrame {
    GraphRef graph;
    std::uint32_t frame = 0;
    std::optional<FrameSize> size;
    Reply<void> reply;
};
struct RenderAtSeconds {
    SecondsRequest request;
    Reply<FrameAtSeconds> reply;
};
struct PrepareAudio {
    GraphRef graph;
    double seconds = 0.0;
    AudioPlaybackParameters parameters;
    Reply<bool> reply;
};
struct StageAudioReplacement {
    GraphRef graph;
    std::uint64_t transaction_id = 0;
    double seconds = 0.0;
    AudioPlaybackParameters parameters;
    Reply<void> reply;
};
struct ActivateAudioReplacement {
    GraphRef graph;
    std::uint64_t transaction_id = 0;
    Reply<void> reply;
};
struct FinishAudioReplacement {
    GraphRef graph;
    std::uint64_t transaction_id = 0;
    bool commit = false;
    Reply<void> reply;
};
struct AudioStatus {
    GraphRef graph;
    Reply<std::optional<MltAudioStatus>> reply;
};
struct PauseAudio {
    GraphRef graph;
    Reply<bool> reply;
};
struct ResumeAudio {
    GraphRef graph;
    std::uint32_t frame = 0;
    Reply<bool> reply;
};
struct AudioClockStall {
    mlt::Position position;
    std::chrono::steady_clock::time_point seen_at;
    // The graph and the committed transaction whose clock stalled: the
    // observation acts on nothing else.
    GraphRef graph;
    std::uint64_t transaction_id = 0;
};
struct StopAudio {
    GraphRef graph;
    std::optional<AudioStopGuard> guard;
    Reply<bool> reply;
};
struct CutSpatialSources {
    SpatialCutRequest cut;
    GraphRef graph;
    std::uint32_t frame = 0;
    Reply<SpatialCut> reply;
};
struct Invalidate {
    utils::Uuid sequence_id;
};
struct InvalidateAll {
    typename mlt::Channel<Acknowledged>::Sender reply;
};
struct AudioOutputEvent {
    OutputChangeRequest change;
};
struct Shutdown {};
}  // namespace request

using Request = std::variant<request::PrimeFrame, request::Compile, request::Status, request::RenderFrame,
                             request::WarmFrame, request::RenderAtSeconds, request::PrepareAudio,
                             request::StageAudioReplacement, request::ActivateAudioReplacement,
                             request::FinishAudioReplacement, request::AudioStatus, request::PauseAudio,
                             request::ResumeAudio, request::AudioClockStall, request::StopAudio,
                             request::CutSpatialSources, request::Invalidate, request::InvalidateAll,
                             request::AudioOutputEvent, request::Shutdown>;

using RequestSender = mlt::Channel<Request>::Sender;
using RequestReceiver = mlt::Channel<Request>::Receiver;

}  // namespace tavik::mlt_engine::session
