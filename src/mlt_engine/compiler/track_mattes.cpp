#include "mlt_engine/compiler/track_mattes.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "types/video_effect.hpp"

namespace tavik::mlt_engine::compiler {

namespace tl = mlt::timeline;

namespace {

bool is_audio(const types::Track& track) { return track.track_type == types::TrackType::Audio; }

using State = MatteResolution::State;

// The source of a key on an unusable track: a picture with nothing on it.
tl::TrackSpec empty_video_track() {
    tl::TrackSpec track;
    track.kind = tl::TrackKind::VideoOnly;
    track.gain = 1.0;
    track.pan = 0.0;
    return track;
}

// The unresolved track-matte filters of `filter`, looking through ranged
// wrappers, appended in order.
void collect_unresolved(tl::VideoFilterSpec& filter, std::vector<tl::video_filter::TrackMatteKey*>& out) {
    if (auto* ranged = std::get_if<tl::video_filter::Ranged>(&filter.kind)) {
        collect_unresolved(*ranged->filter, out);
        return;
    }
    if (auto* matte = std::get_if<tl::video_filter::TrackMatteKey>(&filter.kind)) {
        if (std::holds_alternative<tl::track_matte_source::Track>(matte->source)) out.push_back(matte);
    }
}

// One track being resolved: its working copy and the filters still to fill.
// The pointers stay valid because the copy is never resized while they are
// in use.
struct Pending {
    std::size_t index = 0;
    std::vector<tl::TrackSpec> tracks;
    std::vector<tl::video_filter::TrackMatteKey*> filters;
    std::size_t next = 0;
};

}  // namespace

std::set<std::size_t> collect_required_matte_tracks(std::span<const types::Track> tracks, bool effects) {
    std::set<std::size_t> required;
    if (!effects) return required;
    std::vector<std::size_t> work;
    for (std::size_t j = 0; j < tracks.size(); ++j) {
        if (tracks[j].is_visible && !is_audio(tracks[j])) work.push_back(j);
    }
    std::set<std::size_t> visited;
    while (!work.empty()) {
        const std::size_t current = work.back();
        work.pop_back();
        if (!visited.insert(current).second || current >= tracks.size()) continue;
        for (const types::clip::ClipItem& item : tracks[current].clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled) continue;
            for (const types::VideoEffect& effect : clip->effects) {
                if (!effect.enabled) continue;
                const auto* key = std::get_if<types::effect_kind::TrackMatteKey>(&effect.params);
                if (key == nullptr) continue;
                const std::size_t source = key->matte;
                if (source == current || source >= tracks.size() || is_audio(tracks[source])) continue;
                if (required.insert(source).second) work.push_back(source);
            }
        }
    }
    return required;
}

CompileResult<std::vector<tl::TrackSpec>> resolve_track_mattes(std::size_t track_index, CompiledTrackResults compiled,
                                                               MatteResolution& resolution,
                                                               const tl::SequenceProfile& profile,
                                                               std::uint32_t sample_rate,
                                                               std::uint32_t duration_frames, double master_volume) {
    const std::size_t track_count = resolution.state.size();
    auto compiled_list = [&](std::size_t j) -> const std::vector<tl::TrackSpec>* {
        if (j >= compiled.size() || !compiled[j]) return nullptr;
        return &*compiled[j];
    };
    auto cached = [&](std::size_t j) {
        return resolution.resolved[j] ? *resolution.resolved[j] : std::vector<tl::TrackSpec>{};
    };
    auto matte_timeline = [&](std::vector<tl::TrackSpec> tracks) {
        tl::TimelineSpec timeline;
        timeline.tracks = std::move(tracks);
        timeline.explicit_duration = duration_frames;
        timeline.profile = profile;
        timeline.master_volume = master_volume;
        timeline.audio_sample_rate = sample_rate;
        return tl::track_matte_source::Timeline{tl::Boxed<tl::TimelineSpec>(std::move(timeline))};
    };

    auto source_timeline = [&](std::size_t j) {
        if (!resolution.as_source[j]) resolution.as_source[j] = matte_timeline(cached(j));
        return *resolution.as_source[j];
    };

    if (track_index >= track_count) return std::vector<tl::TrackSpec>{};
    if (resolution.state[track_index] == State::InProgress) return std::vector<tl::TrackSpec>{empty_video_track()};
    if (resolution.state[track_index] == State::Done) return cached(track_index);

    // Depth-first over matte sources with an explicit stack: a track waits
    // at its filter until the source that filter names is done. Each track
    // enters once, so the stack is at most as deep as the sequence has
    // tracks.
    std::vector<Pending> stack;
    auto enter = [&](std::size_t j) {
        resolution.state[j] = State::InProgress;
        Pending pending;
        pending.index = j;
        if (const auto* list = compiled_list(j)) pending.tracks = *list;
        for (tl::TrackSpec& track : pending.tracks) {
            for (tl::ClipSpec& clip : track.clips) {
                for (tl::VideoFilterSpec& filter : clip.video_filters) collect_unresolved(filter, pending.filters);
            }
        }
        stack.push_back(std::move(pending));
    };
    enter(track_index);
    while (true) {
        Pending& top = stack.back();
        if (top.next == top.filters.size()) {
            const std::size_t done = top.index;
            resolution.state[done] = State::Done;
            resolution.resolved[done] = std::move(top.tracks);
            stack.pop_back();
            if (stack.empty()) return *resolution.resolved[done];
            Pending& parent = stack.back();
            parent.filters[parent.next]->source = source_timeline(done);
            ++parent.next;
            continue;
        }
        const std::size_t source = std::get<tl::track_matte_source::Track>(top.filters[top.next]->source).track_index;
        const auto* source_list = compiled_list(source);
        const bool usable =
            source != top.index && source < track_count && source_list != nullptr &&
            std::ranges::any_of(*source_list, [](const tl::TrackSpec& t) { return t.kind != tl::TrackKind::AudioOnly; }) &&
            resolution.state[source] != State::InProgress;
        if (usable && resolution.state[source] == State::Unvisited) {
            enter(source);  // `top` may dangle from here on
            continue;
        }
        top.filters[top.next]->source =
            usable ? source_timeline(source) : matte_timeline(std::vector<tl::TrackSpec>{empty_video_track()});
        ++top.next;
    }
}

}  // namespace tavik::mlt_engine::compiler
