#pragma once
// The errors of the three media workers that show one file at a time: the
// source monitor's, the thumbnail worker and the video card worker. They
// share their shape and differ in the worker named in their texts and in a
// few kinds of their own. None of them is ever recorded as cancelled.

#include <cstdint>
#include <string>
#include <variant>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt_engine::session {

enum class MediaWorker : std::uint8_t { Source, Thumbnail, VideoCard };

namespace media_worker_error {
struct WorkerStart { std::string io_error; };
struct WorkerStopped {};
// Source: a request for another file than the open one.
struct SourceNotCompiled { std::string path; };
// Source: pull or stop without running playback.
struct PlaybackNotStarted { std::string path; };
// Video card: a render for a file that is not open.
struct SourceNotOpen { std::string path; };
struct InvalidTime { double seconds; };
struct SourceSpec { MltSourceSpecError error; };
// Thumbnail: snapping needs the file's keyframes, not indexed yet.
struct DeferredForKeyframes {};
struct Mlt { mlt::MltError error; };
}  // namespace media_worker_error

class MediaWorkerError {
public:
    using Kind = std::variant<media_worker_error::WorkerStart, media_worker_error::WorkerStopped,
                              media_worker_error::SourceNotCompiled, media_worker_error::PlaybackNotStarted,
                              media_worker_error::SourceNotOpen, media_worker_error::InvalidTime,
                              media_worker_error::SourceSpec, media_worker_error::DeferredForKeyframes,
                              media_worker_error::Mlt>;

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    MediaWorkerError(MediaWorker worker, K&& kind) : worker_(worker), kind_(std::forward<K>(kind)) {}
    MediaWorkerError(MediaWorkerError&&) noexcept = default;
    MediaWorkerError& operator=(MediaWorkerError&&) noexcept = default;

    MediaWorker worker() const { return worker_; }
    const Kind& kind() const { return kind_; }
    template <typename K> bool is() const { return std::holds_alternative<K>(kind_); }

    std::string code() const;
    bool retryable() const;
    bool fatal() const;
    std::string message() const;

private:
    MediaWorker worker_;
    Kind kind_;
};

using MltSourceSessionError = MediaWorkerError;
using MltThumbnailSessionError = MediaWorkerError;
using MltCardFrameError = MediaWorkerError;

inline std::string to_string(const MediaWorkerError& error) { return error.message(); }

// Records a media worker operation: ok, or an error with the code, flags
// and text of `error` (null on success). Never cancelled.
void finish_media_observation(MltOperationObservation& observation, const MediaWorkerError* error);
// The thumbnail worker's name for the same rule.
inline void finish_thumbnail_observation(MltOperationObservation& observation, const MediaWorkerError* error) {
    finish_media_observation(observation, error);
}

}  // namespace tavik::mlt_engine::session
