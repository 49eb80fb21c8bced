#include "preview/monitors/program/playback/cache/inputs.hpp"

#include <algorithm>
#include <mutex>

#include "preview/monitors/program/playback/cache/cache_support.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/media_kind.hpp"
#include "types/track.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

namespace {

const types::MediaItem* find_media(std::span<const types::MediaItem> media_items, const utils::Uuid& id) {
    auto it = std::find_if(media_items.begin(), media_items.end(),
                           [&](const types::MediaItem& item) { return item.id == id; });
    return it == media_items.end() ? nullptr : &*it;
}

std::mutex& pregrade_mutex() {
    static std::mutex mutex;
    return mutex;
}
PregradeSequences& pregrade_hook() {
    static PregradeSequences hook;
    return hook;
}

// A still picture is never a cut: the first frame after it is its own.
bool is_still_picture(const types::MediaItem& item) {
    const types::MediaKindValue kind = types::MediaKind::from_path(item.file_path);
    if (kind == types::MediaKindValue::Image) return true;
    return kind == types::MediaKindValue::Other && !item.media_info.codec_video.empty() &&
           !(item.media_info.duration > 0);
}
}  // namespace

std::expected<PlaybackInputs, TavikError> load_playback_inputs(platform::AppHandle& app,
                                                               const utils::Uuid& sequence) {
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    if (!state) return std::unexpected(playback_error("no project window is open"));
    PlaybackInputs inputs;
    // Two separate waits: the proxy flag's lock is never held with the
    // project's.
    inputs.proxy_mode = runtime::block_on([](std::shared_ptr<state::app::AppState> s) -> runtime::Task<bool> {
        auto held = co_await s->playback.proxy_mode.lock();
        co_return *held;
    }(state));
    std::optional<PlaybackInputs> found = runtime::block_on(
        [](std::shared_ptr<state::app::AppState> s, utils::Uuid id,
           bool proxy) -> runtime::Task<std::optional<PlaybackInputs>> {
            auto project = co_await s->project.project.read();
            const auto& sequences = project->sequences;
            auto it = std::find_if(sequences.begin(), sequences.end(),
                                   [&](const types::Sequence& candidate) { return candidate.id == id; });
            if (it == sequences.end()) co_return std::nullopt;
            co_return PlaybackInputs{*it, sequences, project->media_items, proxy};
        }(state, sequence, inputs.proxy_mode));
    if (!found) return std::unexpected(playback_error("sequence " + sequence.to_string() + " not found"));
    return std::move(*found);
}

void set_pregrade_sequences(PregradeSequences pregrade) {
    std::lock_guard lock(pregrade_mutex());
    pregrade_hook() = std::move(pregrade);
}

std::expected<GraphSequences, TavikError> playback_graph_sequences(const types::Sequence& sequence,
                                                                   const std::vector<types::Sequence>& sequences,
                                                                   bool pregrade) {
    if (!pregrade) return GraphSequences{sequence, sequences};
    PregradeSequences hook;
    {
        std::lock_guard lock(pregrade_mutex());
        hook = pregrade_hook();
    }
    if (!hook) return std::unexpected(playback_error("MLT playback pre-grade is unavailable"));
    return hook(sequence, sequences);
}

std::expected<mlt_engine::session::MltGraphStatus, TavikError> prepare_playback_prefetch_graph(
    platform::AppHandle& app, const types::Sequence& sequence, const std::vector<types::Sequence>& sequences,
    const std::vector<types::MediaItem>& media_items, std::uint64_t revision, const GraphVariant& variant,
    std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> stabiliser) {
    auto frames = app.managed().get<mlt_engine::session::MltFrameSessionManager>();
    if (!frames) return std::unexpected(playback_error("MLT frame session is not running"));
    mlt_engine::session::MltSessionCompileRequest request;
    request.sequence = sequence;
    request.sequences = sequences;
    request.media_items = media_items;
    request.revision = revision;
    request.options.use_proxies = variant.proxy;
    request.options.effects = variant.effects;
    request.options.preview_divisor = variant.preview_divisor;
    request.generation = variant.effects ? frames->effects_lane().generation() : frames->bypass_lane().generation();
    request.warp_registry = std::move(stabiliser);
    auto status = frames->compile_playback_request(std::move(request));
    if (!status) {
        return std::unexpected(
            playback_error("MLT playback prefetch graph compile failed: " + status.error().message()));
    }
    return std::move(*status);
}

bool sequence_has_audible_audio(const types::Sequence& sequence, std::span<const types::MediaItem> media_items) {
    const bool any_solo = std::any_of(sequence.tracks.begin(), sequence.tracks.end(), [](const types::Track& t) {
        return t.track_type == types::TrackType::Audio && t.is_solo;
    });
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Audio || track.is_muted) continue;
        if (any_solo && !track.is_solo) continue;
        for (const types::clip::ClipItem& item : track.clips) {
            if (item.get_if<types::clip::NestedClip>() != nullptr) return true;
            const types::clip::Clip* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled || clip->audio_muted) continue;
            const types::MediaItem* media = find_media(media_items, clip->media_ref);
            if (media != nullptr && media->media_info.has_audio) return true;
        }
    }
    return false;
}

std::optional<double> next_video_cut_secs(std::span<const types::Track> tracks,
                                          std::span<const types::MediaItem> media_items, double t) {
    std::optional<double> best;
    for (const types::Track& track : tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        for (const types::clip::ClipItem& item : track.clips) {
            const types::clip::Clip* clip = item.get_if<types::clip::Clip>();
            if (clip != nullptr && clip->transition_in) continue;
            const types::Time start = item.timeline_in();
            // A join into a transition is not a cut.
            const bool joined = std::any_of(track.clips.begin(), track.clips.end(), [&](const types::clip::ClipItem& other) {
                const types::clip::Clip* before = other.get_if<types::clip::Clip>();
                if (before == nullptr || !before->transition_out) return false;
                const types::Time end = other.timeline_out();
                return end.num == start.num && end.den == start.den;
            });
            if (joined) continue;
            if (clip == nullptr && item.get_if<types::clip::NestedClip>() == nullptr) continue;
            if (clip != nullptr) {
                const types::MediaItem* media = find_media(media_items, clip->media_ref);
                if (media != nullptr && is_still_picture(*media)) continue;
            }
            const double at = start.to_seconds();
            if (at > t + 0.001 && (!best || at < *best)) best = at;
        }
    }
    return best;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
