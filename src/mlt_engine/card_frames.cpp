#include "mlt_engine/card_frames.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "mlt_engine/session/time_snap.hpp"
#include "mlt_engine/source_spec.hpp"

namespace tavik::mlt_engine {

namespace {

namespace mwe = session::media_worker_error;
namespace cr = session::card_request;
namespace tl = mlt::timeline;
using session::MediaResult;
using session::MediaWorker;
using session::MediaWorkerError;

constexpr MltSessionKind kKind = MltSessionKind::VideoCard;

template <typename K>
std::unexpected<MediaWorkerError> failure(K kind) {
    return std::unexpected(MediaWorkerError(MediaWorker::VideoCard, std::move(kind)));
}

struct OpenCardSource {
    FileFingerprint fingerprint;
    types::MediaItem media;
    tl::CompiledTimeline timeline;
    IndexHandle presentation_index;
};

class CardWorker {
public:
    CardWorker(std::optional<mlt::MltRuntime> runtime, const MediaWorkerOptions& options, MltDiagnostics diagnostics)
        : runtime_(std::move(runtime)),
          indexes_(options.indexes != nullptr ? *options.indexes : ProbeScheduler::process()),
          diagnostics_(std::move(diagnostics)) {}

    bool holds_source() const { return source_.has_value(); }
    void close() {
        source_.reset();
        diagnostics_.set_active_sessions(kKind, 0);
    }
    void report() const { diagnostics_.set_active_sessions(kKind, source_ ? 1 : 0); }

    MediaResult<std::optional<types::MediaItem>> open_media(const std::string& path) const {
        if (source_ && source_->media.file_path == path && file_fingerprint(path) == source_->fingerprint) {
            return source_->media;
        }
        return std::optional<types::MediaItem>();
    }

    MediaResult<void> open(const types::MediaItem& media) {
        source_.reset();
        auto spec = build_thumbnail_timeline_spec(media);
        if (!spec) return failure(mwe::SourceSpec{std::move(spec.error())});
        if (!runtime_) return failure(mwe::Mlt{mlt::MltError(mlt::mlt_error_kind::FactoryInitialization{})});
        IndexHandle index =
            indexes_.probe_cached(std::make_shared<const mlt::MltRuntime>(*runtime_), media.file_path, 1);
        auto timeline = tl::CompiledTimeline::compile(*runtime_, *spec);
        if (!timeline) return failure(mwe::Mlt{std::move(timeline.error())});
        if (auto window = timeline->set_interframe_seek_window(kMediaInterframeSeekWindow); !window) {
            return failure(mwe::Mlt{std::move(window.error())});
        }
        source_.emplace(
            OpenCardSource{file_fingerprint(media.file_path), media, std::move(*timeline), std::move(index)});
        return {};
    }

    MediaResult<tl::BgraFrame> render(const std::string& path, double seconds,
                                      const std::optional<session::FrameSize>& size) {
        if (!source_ || source_->media.file_path != path) return failure(mwe::SourceNotOpen{path});
        if (!session::valid_media_time(seconds)) return failure(mwe::InvalidTime{seconds});
        double t = seconds;
        if (const auto& presentation = source_->presentation_index) {
            t = session::snap_to_presentation(presentation->milliseconds(), t);
        }
        auto index = source_->timeline.frame_index_at_seconds(t);
        if (!index) return failure(mwe::Mlt{std::move(index.error())});
        auto frame = size ? source_->timeline.render_bgra_frame_at_size(*index, static_cast<std::int32_t>(size->width),
                                                                        static_cast<std::int32_t>(size->height))
                          : source_->timeline.render_bgra_frame(*index);
        if (!frame) return failure(mwe::Mlt{std::move(frame.error())});
        return std::move(*frame);
    }

private:
    std::optional<mlt::MltRuntime> runtime_;
    ProbeScheduler& indexes_;
    MltDiagnostics diagnostics_;
    std::optional<OpenCardSource> source_;
};

}  // namespace

void run_card_frame_worker(session::MediaWorkerContext<session::CardRequest> context,
                           const MediaWorkerOptions& options) {
    context.diagnostics.worker_started(kKind);
    const auto clock = options.clock ? options.clock : steady_idle_clock();
    {
        CardWorker worker(std::move(context.runtime), options, context.diagnostics);
        std::optional<IdleClock::Instant> idle_deadline;
        // Brings the diagnostics up to date, then answers.
        const auto answer = [&](auto& reply, auto result) {
            worker.report();
            idle_deadline = clock->now() + kMediaSourceIdleLimit;
            reply.send(std::move(result));
        };
        for (;;) {
            auto next = receive_unless_idle<session::CardRequest>(
                context.requests, *clock, worker.holds_source() ? idle_deadline : std::nullopt);
            if (const auto* failed = std::get_if<mlt::ReceiveFailure>(&next)) {
                if (*failed == mlt::ReceiveFailure::Disconnected) break;
                worker.close();
                continue;
            }
            auto& request = std::get<session::CardRequest>(next);
            if (auto* lookup = std::get_if<cr::OpenMedia>(&request)) {
                answer(lookup->reply, worker.open_media(lookup->path));
            } else if (auto* open = std::get_if<cr::Open>(&request)) {
                answer(open->reply, worker.open(open->media));
            } else if (auto* render = std::get_if<cr::Render>(&request)) {
                answer(render->reply, worker.render(render->path, render->seconds, render->size));
            } else {
                break;  // Shutdown
            }
        }
        context.diagnostics.worker_stopped(kKind);
    }
}

session::CardWorkerEntry card_frame_worker(MediaWorkerOptions options) {
    return [options = std::move(options)](session::MediaWorkerContext<session::CardRequest> context) {
        run_card_frame_worker(std::move(context), options);
    };
}

session::MediaResult<session::MltCardFrameSession> start_card_frame_session(const mlt::MltRuntime& runtime,
                                                                           MltDiagnostics diagnostics,
                                                                           MediaWorkerOptions options) {
    return session::MltCardFrameSession::start_with_diagnostics(runtime, std::move(diagnostics),
                                                                card_frame_worker(std::move(options)));
}

}  // namespace tavik::mlt_engine
