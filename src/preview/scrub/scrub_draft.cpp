// The draft side of the scrub pipeline: which program time a keyframe-only
// decode would show, and keeping the keyframe indexes it needs built.

#include <cmath>
#include <filesystem>

#include "commands/scrub.hpp"
#include "mlt_engine/keyframe_lookup.hpp"
#include "media_catalog/proxy.hpp"
#include "platform/app_handle.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/clip/item.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::commands::scrub {

namespace {

// The first media clip under `t` on the topmost visible video track that
// has one.
const types::clip::Clip* top_clip_at(const types::Sequence& sequence, double t) {
    for (auto track = sequence.tracks.rbegin(); track != sequence.tracks.rend(); ++track) {
        if (track->track_type != types::TrackType::Video || !track->is_visible) continue;
        for (const types::clip::ClipItem& item : track->clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr) continue;
            if (clip->timeline_in.to_seconds() <= t && t < clip->timeline_out.to_seconds()) return clip;
        }
    }
    return nullptr;
}

std::optional<double> constant_speed(const types::clip::Clip& clip) {
    if (clip.source_speed_points && !clip.source_speed_points->empty()) return std::nullopt;
    const auto* fixed = std::get_if<types::Static<double>>(&clip.speed);
    if (fixed == nullptr || !std::isfinite(fixed->value) || fixed->value <= 0) return std::nullopt;
    return fixed->value;
}

}  // namespace

std::optional<double> draft_time_secs(platform::AppHandle* app, const MltFrameInput& input, double t) {
    const types::clip::Clip* clip = top_clip_at(input.sequence, t);
    if (clip == nullptr) return std::nullopt;
    const auto speed = constant_speed(*clip);
    if (!speed) return std::nullopt;
    const types::MediaItem* item = nullptr;
    for (const types::MediaItem& candidate : input.media) {
        if (candidate.id == clip->media_ref) {
            item = &candidate;
            break;
        }
    }
    if (item == nullptr) return std::nullopt;
    // A proxy would be decoded instead, and its keyframes are not the file's.
    if (const auto proxy = mlt_engine::proxy::current_proxy_path(*item)) {
        if (input.proxy_mode || mlt_engine::proxy::is_synced_proxy(*proxy)) return std::nullopt;
    }
    const std::shared_ptr<const mlt::MltRuntime> runtime = app->managed().get<mlt::MltRuntime>();
    if (!runtime) return std::nullopt;
    const auto found = mlt_engine::lookup_or_build_keyframes(runtime, item->file_path);
    if (found.state != mlt_engine::KeyframeLookup::State::Ready || !found.index) return std::nullopt;

    const double source_in = clip->source_in.to_seconds();
    const double timeline_in = clip->timeline_in.to_seconds();
    const double source = source_in + *speed * (t - timeline_in);
    const auto keyframe = found.index->draft_source_secs(source, item->media_info.fps);
    if (!keyframe || *keyframe < source_in) return std::nullopt;
    return timeline_in + (*keyframe - source_in) / *speed;
}

void warm_keyframe_indexes(const std::shared_ptr<mlt::MltRuntime>& runtime, const std::vector<types::MediaItem>& media) {
    for (const types::MediaItem& item : media) {
        if (item.media_info.width == 0) continue;
        (void)mlt_engine::lookup_or_build_keyframes(runtime, item.file_path);
    }
}

}  // namespace tavik::commands::scrub
