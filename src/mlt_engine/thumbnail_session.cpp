#include "mlt_engine/thumbnail_session.hpp"

#include <sys/stat.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mlt_engine/program_activity.hpp"
#include "mlt_engine/session/time_snap.hpp"
#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/gates.hpp"
#include "types/media_kind.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace tavik::mlt_engine {

namespace {

namespace mwe = session::media_worker_error;
namespace tl = mlt::timeline;
using session::MediaResult;
using session::MediaWorker;
using session::MediaWorkerError;

constexpr MltSessionKind kKind = MltSessionKind::Thumbnail;

template <typename K>
std::unexpected<MediaWorkerError> failure(K kind) {
    return std::unexpected(MediaWorkerError(MediaWorker::Thumbnail, std::move(kind)));
}

// The facts of a media item its graph was built from; any change rebuilds.
struct MediaFacts {
    types::MediaInfo info;
    std::int16_t rotation = 0;
    bool flip = false;
    bool offline = false;

    explicit MediaFacts(const types::MediaItem& media)
        : info(media.media_info),
          rotation(media.display_rotation_degrees),
          flip(media.display_flip_horizontal),
          offline(media.is_offline) {}
    friend bool operator==(const MediaFacts&, const MediaFacts&) = default;
};

struct CachedSource {
    std::string file_path;
    FileFingerprint fingerprint;
    MediaFacts facts;
    tl::CompiledTimeline timeline;
    IndexHandle presentation_index;
};

// By extension; a name that tells nothing counts as a still image when it
// has a picture but no duration.
bool is_still(const types::MediaItem& media) {
    const auto kind = types::MediaKind::from_path(media.file_path);
    if (kind == types::MediaKindValue::Other) {
        return !media.media_info.codec_video.empty() && !(media.media_info.duration > 0);
    }
    return kind == types::MediaKindValue::Image;
}

bool is_png(const std::string& path) {
    const auto extension = std::filesystem::path(path).extension().string();
    return utils::ascii_lower(extension) == ".png";
}

bool program_busy() { return commands::proxy::program_playback_active() || mlt::foreground_render_pending(); }

class ThumbnailWorker {
public:
    ThumbnailWorker(std::optional<mlt::MltRuntime> runtime, const MediaWorkerOptions& options,
                    MltDiagnostics diagnostics)
        : runtime_(std::move(runtime)),
          scanner_(runtime_ ? std::make_shared<const mlt::MltRuntime>(*runtime_) : nullptr),
          indexes_(options.indexes != nullptr ? *options.indexes : ProbeScheduler::process()),
          give_way_(options.give_way ? options.give_way : std::function<bool()>(program_busy)),
          diagnostics_(std::move(diagnostics)) {}

    bool holds_source() const { return !sources_.empty(); }
    void drop_sources() {
        sources_.clear();
        use_order_.clear();
        diagnostics_.set_active_sessions(kKind, 0);
    }

    MediaResult<std::vector<tl::BgraFrame>> render(const session::thumbnail_request::RenderBatch& batch) {
        auto frames = render_batch(batch);
        diagnostics_.set_active_sessions(kKind, sources_.size());
        return frames;
    }

private:
    MediaResult<std::vector<tl::BgraFrame>> render_batch(const session::thumbnail_request::RenderBatch& batch) {
        for (const double t : batch.times) {
            if (!session::valid_media_time(t)) return failure(mwe::InvalidTime{t});
        }
        const auto& media = batch.media;
        const bool still = is_still(media);
        const auto fingerprint = file_fingerprint(media.file_path);

        bool rebuilt = false;
        auto found = sources_.find(media.id);
        if (found == sources_.end() || found->second.file_path != media.file_path ||
            found->second.fingerprint != fingerprint || found->second.facts != MediaFacts(media)) {
            if (found != sources_.end()) {
                sources_.erase(found);
                std::erase(use_order_, media.id);
            }
            auto built = build(media, still, fingerprint, batch.priority);
            if (!built) return std::unexpected(std::move(built.error()));
            found = sources_.emplace(media.id, std::move(*built)).first;
            rebuilt = true;
        }
        // Most recently used last; only the source just used stays.
        std::erase(use_order_, media.id);
        use_order_.push_back(media.id);
        while (sources_.size() >= 2) {
            sources_.erase(use_order_.front());
            use_order_.pop_front();
        }

        CachedSource& source = found->second;
        session::ThumbnailBatch render;
        render.times = batch.times;
        render.frame_rate = media.media_info.fps;
        render.presentation = source.presentation_index;
        render.graph = &source.timeline;
        render.size = batch.size;
        render.media_id = media.id;
        render.snap_label = source.presentation_index ? "presentation" : "none";
        render.source_rebuilt = rebuilt;
        return session::render_frames(render, diagnostics_);
    }

    MediaResult<CachedSource> build(const types::MediaItem& media, bool still, const FileFingerprint& fingerprint,
                                    std::uint8_t priority) {
        auto spec = build_thumbnail_timeline_spec(media);
        if (!spec) return failure(mwe::SourceSpec{std::move(spec.error())});
        if (!runtime_) return failure(mwe::Mlt{mlt::MltError(mlt::mlt_error_kind::FactoryInitialization{})});

        IndexHandle index;
        if (!still) {
            // A background batch steps aside rather than scan while the
            // program monitor needs the decoders.
            const bool background = priority != 0;
            bool gave_way = false;
            const auto stop = [&] {
                gave_way = background && give_way_();
                return gave_way;
            };
            index = indexes_.await_index(scanner_, media.file_path, background ? 2 : 0, ScanBudget::Program, stop);
            if (!index && gave_way) return failure(mwe::Mlt{mlt::MltError::render_aborted()});
        }

        auto timeline = is_png(media.file_path) ? tl::CompiledTimeline::compile_for_thumbnail(*runtime_, *spec)
                                                : tl::CompiledTimeline::compile(*runtime_, *spec);
        if (!timeline) return failure(mwe::Mlt{std::move(timeline.error())});
        return CachedSource{media.file_path, fingerprint, MediaFacts(media), std::move(*timeline), std::move(index)};
    }

    std::optional<mlt::MltRuntime> runtime_;
    std::shared_ptr<const mlt::MltRuntime> scanner_;
    ProbeScheduler& indexes_;
    std::function<bool()> give_way_;
    MltDiagnostics diagnostics_;
    std::map<utils::Uuid, CachedSource> sources_;
    std::deque<utils::Uuid> use_order_;
};

}  // namespace

FileFingerprint file_fingerprint(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    FileFingerprint fingerprint{false, static_cast<std::uint64_t>(info.st_size), std::nullopt};
    if (info.st_mtim.tv_sec >= 0) {
        fingerprint.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000u +
                               static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    }
    return fingerprint;
}

void run_thumbnail_worker(session::MediaWorkerContext<session::ThumbnailRequest> context,
                          const MediaWorkerOptions& options) {
    if (options.background_priority) utils::process::apply_background_thread_priority();
    context.diagnostics.worker_started(kKind);
    const auto clock = options.clock ? options.clock : steady_idle_clock();
    {
        ThumbnailWorker worker(std::move(context.runtime), options, context.diagnostics);
        std::optional<IdleClock::Instant> idle_deadline;
        for (;;) {
            auto next = receive_unless_idle<session::ThumbnailRequest>(
                context.requests, *clock, worker.holds_source() ? idle_deadline : std::nullopt);
            if (const auto* failed = std::get_if<mlt::ReceiveFailure>(&next)) {
                if (*failed == mlt::ReceiveFailure::Disconnected) break;
                worker.drop_sources();
                continue;
            }
            auto* batch = std::get_if<session::thumbnail_request::RenderBatch>(&std::get<0>(next));
            if (batch == nullptr) break;
            auto frames = worker.render(*batch);
            idle_deadline = clock->now() + kMediaSourceIdleLimit;
            batch->reply.send(std::move(frames));
        }
        context.diagnostics.worker_stopped(kKind);
    }
}

session::ThumbnailWorkerEntry thumbnail_worker(MediaWorkerOptions options) {
    return [options = std::move(options)](session::MediaWorkerContext<session::ThumbnailRequest> context) {
        run_thumbnail_worker(std::move(context), options);
    };
}

session::MediaResult<session::MltThumbnailSessionManager> start_thumbnail_session(const mlt::MltRuntime& runtime,
                                                                                  MltDiagnostics diagnostics,
                                                                                  MediaWorkerOptions options) {
    return session::MltThumbnailSessionManager::start_with_diagnostics(runtime, std::move(diagnostics),
                                                                       thumbnail_worker(std::move(options)));
}

}  // namespace tavik::mlt_engine
