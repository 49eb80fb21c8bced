#include "mlt_engine/source_session/open_source.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "mlt_engine/source_spec.hpp"
#include "mlt_engine/thumbnail_session.hpp"
#include "tavik-mlt/media_probe/frame_rate.hpp"

namespace tavik::mlt_engine::source_session {

namespace {

namespace mwe = session::media_worker_error;
using session::MediaWorker;
using session::MltSourceSessionError;

MltSourceSessionError spec_failed(MltSourceSpecError error) {
    return MltSourceSessionError(MediaWorker::Source, mwe::SourceSpec{std::move(error)});
}

MltSourceSessionError mlt_failed(mlt::MltError error) {
    return MltSourceSessionError(MediaWorker::Source, mwe::Mlt{std::move(error)});
}

}  // namespace

session::MltSourceGraphStatus OpenSource::status(bool reused) const {
    const std::uint64_t entries = presentation_index ? presentation_index->milliseconds().size() : 0;
    return {entries * 4, duration_frames, reused};
}

std::expected<OpenSource, MltSourceSessionError> open_source(const mlt::MltRuntime& runtime, ProbeScheduler& indexes,
                                                             const types::MediaItem& media) {
    auto playback_spec = build_source_timeline_spec_at_rate(media, media.media_info.fps);
    if (!playback_spec) return std::unexpected(spec_failed(std::move(playback_spec.error())));
    auto milliseconds = build_thumbnail_timeline_spec(media);
    if (!milliseconds) return std::unexpected(spec_failed(std::move(milliseconds.error())));

    // The probe answers from memory or the index file, else scans within a
    // short budget and leaves the rest of the scan to the background.
    IndexHandle index =
        indexes.probe_cached(std::make_shared<const mlt::MltRuntime>(runtime), media.file_path, 1);
    if (index) {
        const double stated = media.media_info.fps;
        if (const auto corrected = mlt::media_probe::corrected_frame_rate(index->milliseconds(), stated)) {
            playback_spec = build_source_timeline_spec_at_rate(media, *corrected);
            if (!playback_spec) return std::unexpected(spec_failed(std::move(playback_spec.error())));
        }
    }

    auto timeline = mlt::timeline::CompiledTimeline::compile(runtime, *milliseconds);
    if (!timeline) return std::unexpected(mlt_failed(std::move(timeline.error())));
    if (auto window = timeline->set_interframe_seek_window(kMediaInterframeSeekWindow); !window) {
        return std::unexpected(mlt_failed(std::move(window.error())));
    }

    const auto& profile = playback_spec->profile;
    const std::uint32_t fps_num = profile.frame_rate_num;
    const std::uint32_t fps_den = profile.frame_rate_den == 0 ? 1 : profile.frame_rate_den;
    const double one_frame = fps_num == 0 ? 0.0 : static_cast<double>(fps_den) / static_cast<double>(fps_num);
    const std::uint32_t duration_frames = playback_spec->explicit_duration.value_or(0);
    return OpenSource{media,
                      std::move(*timeline),
                      std::move(*playback_spec),
                      fps_num,
                      fps_den,
                      duration_frames,
                      std::max(one_frame, media.media_info.duration),
                      std::move(index),
                      std::nullopt,
                      std::nullopt};
}

}  // namespace tavik::mlt_engine::source_session
