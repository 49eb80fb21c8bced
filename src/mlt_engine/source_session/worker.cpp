#include "mlt_engine/source_session/worker.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "mlt_engine/session/time_snap.hpp"
#include "mlt_engine/source_session/open_source.hpp"

namespace tavik::mlt_engine::source_session {

namespace {

namespace mwe = session::media_worker_error;
namespace sr = session::source_request;
using session::MediaWorker;
using session::MltSourcePlaybackPull;
using session::MltSourceSessionError;
using session::SourceResult;

constexpr MltSessionKind kKind = MltSessionKind::SourceMonitor;

template <typename K>
std::unexpected<MltSourceSessionError> failure(K kind) {
    return std::unexpected(MltSourceSessionError(MediaWorker::Source, std::move(kind)));
}

class SourceWorker {
public:
    SourceWorker(std::optional<mlt::MltRuntime> runtime, ProbeScheduler& indexes, MltDiagnostics diagnostics)
        : runtime_(std::move(runtime)), indexes_(indexes), diagnostics_(std::move(diagnostics)) {}

    // False for the request that ends the loop.
    bool serve(session::SourceRequest& request) {
        return std::visit([this](auto& r) { return serve_one(r); }, request);
    }

private:
    bool serve_one(sr::Ensure& r) {
        bool reused = false;
        auto status = ensure(r.media, reused);
        // Finding the same item open changes nothing worth reporting.
        if (!reused) report();
        r.reply.send(std::move(status));
        return true;
    }
    bool serve_one(sr::RenderFrameAtSeconds& r) {
        auto frame = render_frame(r.path, r.seconds);
        report();
        r.reply.send(std::move(frame));
        return true;
    }
    bool serve_one(sr::StartPlayback& r) {
        auto started = start_playback(r.path, r.seconds, r.resume);
        report();
        r.reply.send(std::move(started));
        return true;
    }
    bool serve_one(sr::PullPlayback& r) {
        auto pulled = pull_playback(r.path);
        report();
        r.reply.send(std::move(pulled));
        return true;
    }
    bool serve_one(sr::StopPlayback& r) {
        auto stopped = stop_playback(r.path);
        report();
        r.reply.send(std::move(stopped));
        return true;
    }
    bool serve_one(sr::Invalidate&) {
        source_.reset();
        report();
        return true;
    }
    bool serve_one(sr::AudioOutputEvent& r) {
        if (source_ && source_->playback) source_->playback->output_changed(r.change.change);
        report();
        r.change.acknowledge();
        return true;
    }
    bool serve_one(sr::Shutdown&) { return false; }

    // Diagnostics are brought up to date before the reply goes out, so what a
    // caller reads after its answer already includes the request.
    void report() const {
        diagnostics_.set_active_sessions(kKind, source_ ? 1 : 0);
        diagnostics_.set_active_audio(kKind, source_ && source_->playback ? 1 : 0);
    }

    OpenSource* open_for(const std::string& path) {
        return source_ && source_->media.file_path == path ? &*source_ : nullptr;
    }

    SourceResult<session::MltSourceGraphStatus> ensure(const types::MediaItem& media, bool& reused) {
        if (source_ && source_->media == media) {
            reused = true;
            return source_->status(true);
        }
        // Whatever fails below, no older source stays open.
        source_.reset();
        if (!runtime_) return failure(mwe::Mlt{mlt::MltError(mlt::mlt_error_kind::FactoryInitialization{})});
        auto opened = open_source(*runtime_, indexes_, media);
        if (!opened) return std::unexpected(std::move(opened.error()));
        source_.emplace(std::move(*opened));
        return source_->status(false);
    }

    SourceResult<mlt::timeline::BgraFrame> render_frame(const std::string& path, double seconds) {
        OpenSource* source = open_for(path);
        if (source == nullptr) return failure(mwe::SourceNotCompiled{path});
        if (!session::valid_media_time(seconds)) return failure(mwe::InvalidTime{seconds});
        auto frame = session::render_source_frame(source->frame_state(), seconds);
        if (!frame) return failure(mwe::Mlt{std::move(frame.error())});
        return std::move(*frame);
    }

    SourceResult<double> start_playback(const std::string& path, double seconds, bool resume) {
        OpenSource* source = open_for(path);
        if (source == nullptr) return failure(mwe::SourceNotCompiled{path});
        if (!session::valid_media_time(seconds)) return failure(mwe::InvalidTime{seconds});
        double position = resume && source->resume ? *source->resume : seconds;
        source->resume.reset();
        source->playback.reset();
        position = std::min(position, source->duration_seconds);
        const auto start_frame =
            session::nominal_source_frame(position, source->fps_num, source->fps_den, source->duration_frames);
        auto playback = session::SourcePlayback::start(*runtime_, source->playback_spec,
                                                       source->media.media_info.has_audio, start_frame, position);
        if (!playback) return failure(mwe::Mlt{std::move(playback.error())});
        source->playback.emplace(std::move(*playback));
        return position;
    }

    SourceResult<MltSourcePlaybackPull> pull_playback(const std::string& path) {
        OpenSource* source = open_for(path);
        if (source == nullptr) return failure(mwe::SourceNotCompiled{path});
        if (!source->playback) return failure(mwe::PlaybackNotStarted{source->media.file_path});
        auto& playback = *source->playback;

        MltSourcePlaybackPull pull;
        pull.sample = playback.sample(source->duration_seconds);
        const double position = pull.sample.position_seconds;
        const auto& index = source->presentation_index;
        const double shown = index ? session::snap_to_presentation(index->milliseconds(), position) : position;
        auto frame_index = source->timeline.frame_index_at_seconds(shown);
        if (!frame_index) return failure(mwe::Mlt{std::move(frame_index.error())});
        // The frame on screen is still the one due: nothing new to show.
        if (playback.last_presented_frame != *frame_index) {
            auto frame = session::render_source_frame(source->frame_state(), position);
            if (!frame) return failure(mwe::Mlt{std::move(frame.error())});
            pull.frame.emplace(std::move(*frame));
            playback.last_presented_frame = *frame_index;
        }
        if (index) {
            if (const auto next = session::next_presentation_after(index->milliseconds(), position)) {
                pull.next_deadline = playback.frame_deadline(*next);
            }
        }
        return pull;
    }

    SourceResult<std::optional<double>> stop_playback(const std::string& path) {
        OpenSource* source = open_for(path);
        // Stopping what is not open is no error: there is nothing to stop.
        if (source == nullptr) return std::optional<double>();
        if (source->playback) {
            const auto sample = source->playback->sample(source->duration_seconds);
            source->playback.reset();
            source->resume = sample.position_seconds;
        }
        return source->resume;
    }

    std::optional<mlt::MltRuntime> runtime_;
    ProbeScheduler& indexes_;
    MltDiagnostics diagnostics_;
    std::optional<OpenSource> source_;
};

}  // namespace

void run_source_worker(session::SourceWorkerContext context, const SourceWorkerOptions& options) {
    context.diagnostics.worker_started(kKind);
    {
        SourceWorker worker(std::move(context.runtime),
                            options.indexes != nullptr ? *options.indexes : ProbeScheduler::process(),
                            context.diagnostics);
        for (;;) {
            auto next = context.requests.receive();
            auto* request = std::get_if<session::SourceRequest>(&next);
            if (request == nullptr || !worker.serve(*request)) break;
        }
        context.diagnostics.worker_stopped(kKind);
        // The worker, with the open source and its playback, goes here.
    }
}

session::SourceWorkerEntry source_worker(SourceWorkerOptions options) {
    return [options](session::SourceWorkerContext context) { run_source_worker(std::move(context), options); };
}

session::SourceResult<session::MltSourceSessionManager> start(const mlt::MltRuntime& runtime,
                                                              MltDiagnostics diagnostics,
                                                              SourceWorkerOptions options) {
    return session::MltSourceSessionManager::start_with_diagnostics(runtime, std::move(diagnostics),
                                                                    source_worker(options));
}

}  // namespace tavik::mlt_engine::source_session
