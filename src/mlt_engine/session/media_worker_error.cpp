#include "mlt_engine/session/media_worker_error.hpp"

#include <cmath>
#include <fmt/format.h>

#include "mlt_engine/session/mlt_error_codes.hpp"
#include "mlt_engine/session/visit_support.hpp"

namespace tavik::mlt_engine::session {

namespace mwe = media_worker_error;

namespace {

std::string_view worker_noun(MediaWorker worker) {
    switch (worker) {
        case MediaWorker::Source: return "source";
        case MediaWorker::Thumbnail: return "thumbnail";
        case MediaWorker::VideoCard: return "video card";
    }
    return "source";
}

std::string_view time_noun(MediaWorker worker) {
    switch (worker) {
        case MediaWorker::Source: return "source playback";
        case MediaWorker::Thumbnail: return "thumbnail";
        case MediaWorker::VideoCard: return "video card";
    }
    return "source playback";
}

// Times in these texts read as Rust prints a float: integral values keep ".0".
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string MediaWorkerError::code() const {
    return std::visit(
        Overloaded{
            [](const mwe::WorkerStart&) -> std::string { return "workerStartFailed"; },
            [](const mwe::WorkerStopped&) -> std::string { return "workerStopped"; },
            [](const mwe::SourceNotCompiled&) -> std::string { return "sourceNotCompiled"; },
            [](const mwe::PlaybackNotStarted&) -> std::string { return "playbackNotStarted"; },
            [](const mwe::SourceNotOpen&) -> std::string { return "sourceNotOpen"; },
            [](const mwe::InvalidTime&) -> std::string { return "invalidTime"; },
            [](const mwe::SourceSpec&) -> std::string { return "sourceSpecFailed"; },
            [](const mwe::DeferredForKeyframes&) -> std::string { return "deferredForKeyframes"; },
            [](const mwe::Mlt& e) -> std::string { return std::string(classify_mlt_error(e.error).code); },
        },
        kind_);
}

bool MediaWorkerError::retryable() const {
    return std::visit(Overloaded{
                          [](const mwe::SourceNotCompiled&) { return true; },
                          [](const mwe::PlaybackNotStarted&) { return true; },
                          [](const mwe::SourceNotOpen&) { return true; },
                          [](const mwe::DeferredForKeyframes&) { return true; },
                          [](const mwe::Mlt& e) { return classify_mlt_error(e.error).retryable; },
                          [](const auto&) { return false; },
                      },
                      kind_);
}

bool MediaWorkerError::fatal() const { return is<mwe::WorkerStart>() || is<mwe::WorkerStopped>(); }

std::string MediaWorkerError::message() const {
    const auto noun = worker_noun(worker_);
    return std::visit(
        Overloaded{
            [&](const mwe::WorkerStart& e) {
                return fmt::format("failed to start the MLT {} worker: {}", noun, e.io_error);
            },
            [&](const mwe::WorkerStopped&) { return fmt::format("the MLT {} worker stopped unexpectedly", noun); },
            [](const mwe::SourceNotCompiled& e) { return fmt::format("source graph is not compiled for {}", e.path); },
            [](const mwe::PlaybackNotStarted& e) {
                return fmt::format("source playback is not running for {}", e.path);
            },
            [](const mwe::SourceNotOpen& e) { return fmt::format("video card source is not open for {}", e.path); },
            [&](const mwe::InvalidTime& e) {
                return fmt::format("invalid {} time {}", time_noun(worker_), float_text(e.seconds));
            },
            [](const mwe::SourceSpec& e) { return e.error.to_string(); },
            [](const mwe::DeferredForKeyframes&) {
                return std::string("thumbnail deferred until the source's keyframes are indexed");
            },
            [](const mwe::Mlt& e) { return e.error.message(); },
        },
        kind_);
}

void finish_media_observation(MltOperationObservation& observation, const MediaWorkerError* error) {
    if (error == nullptr) {
        observation.record(MltOperationOutcome::ok());
        return;
    }
    observation.record(MltOperationOutcome::error(error->code(), error->message(), error->retryable(), error->fatal()));
}

}  // namespace tavik::mlt_engine::session
