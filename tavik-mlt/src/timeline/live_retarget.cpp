// Moving a compiled graph from the contract it shows to an edited one by
// rewriting properties of the live MLT graph: colour values, static
// placements and clip positions on video-only tracks. False asks the caller
// to recompile and leaves the graph untouched.

#include <cstring>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/direct_bgra.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/src/timeline/live_color.hpp"
#include "tavik-mlt/timeline/live_timing.hpp"
#include "tavik-mlt/src/timeline/native_planar.hpp"
#include "tavik-mlt/src/timeline/owned_compositor.hpp"

namespace tavik::mlt::timeline {

namespace {

bool same_sequence(const TimelineSpec& a, const TimelineSpec& b) {
    return a.profile == b.profile && a.audio_sample_rate == b.audio_sample_rate &&
           a.master_volume == b.master_volume;
}

// Whether clip c starts or ends a transition with a picture on its track.
bool in_video_transition(const TrackSpec& track, std::size_t c) {
    for (const TrackTransitionSpec& transition : track.transitions) {
        if (!transition.video_kind) continue;
        if (transition.edge == c || transition.edge + 1 == c) return true;
    }
    return false;
}

TimelineSpec without_static_placement(const TimelineSpec& spec) {
    TimelineSpec out = spec;
    for (TrackSpec& track : out.tracks) {
        for (ClipSpec& clip : track.clips) {
            if (clip.transform) static_cast<VideoTransformValues&>(*clip.transform) = VideoTransformValues{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        }
    }
    return out;
}

bool planar(const Graph& graph, const ClipSpec& clip) {
    return native_planar::eligible(clip, graph.output_linear, graph.display_color_space,
                                   graph.progressive);
}

bool is_service(const Graph& graph, MltFilter filter, const char* service) {
    const MltApi& api = graph.api();
    const char* name = api.mlt_properties_get(api.mlt_filter_properties(filter), "mlt_service");
    return name != nullptr && std::strcmp(name, service) == 0;
}

// A graph moved to a new spec keeps the direct BGRA path only while the new
// spec still qualifies for it; one that never had it keeps MLT's path.
bool keep_direct_plan(Graph& graph, const TimelineSpec& spec) {
    if (graph.direct_bgra) graph.direct_bgra = direct_bgra::plan(spec);
    return true;
}

}  // namespace

std::expected<bool, MltError> CompiledTimeline::retarget_color_filters(const TimelineSpec& old_spec,
                                                                       const TimelineSpec& new_spec) {
    Graph& graph = *graph_;
    if (!(live_color::stripped(old_spec) == live_color::stripped(new_spec))) return false;
    std::vector<std::pair<MltFilter, std::vector<std::pair<const char*, double>>>> writes;
    for (std::size_t t = 0; t < old_spec.tracks.size() && t < new_spec.tracks.size(); ++t) {
        const TrackSpec& old_track = old_spec.tracks[t];
        const TrackSpec& new_track = new_spec.tracks[t];
        for (std::size_t c = 0; c < old_track.clips.size() && c < new_track.clips.size(); ++c) {
            const ClipSpec& new_clip = new_track.clips[c];
            if (old_track.clips[c].video_filters == new_clip.video_filters) continue;
            if (in_video_transition(new_track, c)) return false;
            const auto bound = graph.color_bindings.find({t, c});
            if (bound == graph.color_bindings.end()) return false;
            std::vector<std::vector<std::pair<const char*, double>>> live;
            for (const VideoFilterSpec& filter : new_clip.video_filters) {
                if (auto properties = live_color::properties(filter)) live.push_back(std::move(*properties));
            }
            if (live.size() != bound->second.size()) return false;
            for (std::size_t i = 0; i < live.size(); ++i) writes.emplace_back(bound->second[i], std::move(live[i]));
        }
    }
    if (auto valid = new_spec.validate(); !valid) return std::unexpected(std::move(valid).error());
    const MltApi& api = graph.api();
    for (const auto& [filter, properties] : writes) {
        MltProperties target = api.mlt_filter_properties(filter);
        for (const auto& [name, value] : properties) {
            if (auto s = set_property(api, target, name, decimal_text(value)); !s) {
                return std::unexpected(std::move(s).error());
            }
        }
    }
    return keep_direct_plan(graph, new_spec);
}

std::expected<bool, MltError> CompiledTimeline::retarget_transforms(const TimelineSpec& old_spec,
                                                                    const TimelineSpec& new_spec) {
    Graph& graph = *graph_;
    if (!graph.owned_compositor || graph.native_planar) return false;
    const TimelineSpec old_bare = without_static_placement(old_spec);
    const TimelineSpec new_bare = without_static_placement(new_spec);
    if (!same_sequence(old_bare, new_bare) || old_bare.explicit_duration != new_bare.explicit_duration ||
        old_bare.tracks != new_bare.tracks) {
        return false;
    }
    struct Noted {
        std::size_t compositor;
        const ClipSpec* clip;
    };
    std::vector<Noted> noted;
    for (std::size_t t = 0; t < old_spec.tracks.size() && t < new_spec.tracks.size(); ++t) {
        const TrackSpec& old_track = old_spec.tracks[t];
        const TrackSpec& new_track = new_spec.tracks[t];
        for (std::size_t c = 0; c < old_track.clips.size() && c < new_track.clips.size(); ++c) {
            const ClipSpec& old_clip = old_track.clips[c];
            const ClipSpec& new_clip = new_track.clips[c];
            if (old_clip.transform == new_clip.transform) continue;
            if (!old_clip.transform || !new_clip.transform || !old_clip.transform->points.empty() ||
                !new_clip.transform->points.empty() || in_video_transition(new_track, c) ||
                planar(graph, old_clip) != planar(graph, new_clip)) {
                return false;
            }
            const auto compositor = graph.clip_compositors.find({t, c});
            if (compositor == graph.clip_compositors.end()) return false;
            noted.push_back({compositor->second, &new_clip});
        }
    }
    if (noted.empty()) return keep_direct_plan(graph, new_spec);
    auto duration = position(graph.duration);
    if (!duration) return std::unexpected(std::move(duration).error());
    const MltApi& api = graph.api();
    for (const Noted& n : noted) {
        MltProperties properties = api.mlt_transition_properties(graph.transitions[n.compositor]);
        for (const MotionChannel& channel :
             owned_compositor::motion_channels(*n.clip->transform, n.clip->crop)) {
            auto name = cstring(channel.name, "retargeted transition property");
            if (!name) return std::unexpected(std::move(name).error());
            for (const AutomationPoint& point : channel.curve.points) {
                if (auto s = set_property_anim(api, properties, name->c_str(), point.value, point.frame,
                                               *duration, point.interpolation);
                    !s) {
                    return std::unexpected(std::move(s).error());
                }
            }
        }
    }
    return keep_direct_plan(graph, new_spec);
}

std::expected<bool, MltError> CompiledTimeline::retarget_timeline_positions(
    const TimelineSpec& old_spec, const TimelineSpec& new_spec) {
    Graph& graph = *graph_;
    auto new_duration = new_spec.validate();
    if (!new_duration) return std::unexpected(std::move(new_duration).error());
    if (!graph.owned_compositor || graph.native_planar) return false;
    std::vector<std::size_t> normalizers;
    for (std::size_t i = 0; i < graph.filters.size(); ++i) {
        if (is_service(graph, graph.filters[i], "tavik.background_normalize")) normalizers.push_back(i);
    }
    if (normalizers.size() != 1 || graph.playlists.size() != old_spec.tracks.size() + 1) return false;
    const TimelineSpec old_bare = live_timing::without_positions(old_spec);
    const TimelineSpec new_bare = live_timing::without_positions(new_spec);
    if (!same_sequence(old_bare, new_bare) || old_bare.tracks != new_bare.tracks) return false;

    std::vector<std::size_t> rebuilt;
    for (std::size_t t = 0; t < old_spec.tracks.size() && t < new_spec.tracks.size(); ++t) {
        const TrackSpec& track = new_spec.tracks[t];
        if (old_spec.tracks[t] == track) continue;
        if (track.kind != TrackKind::VideoOnly || !track.transitions.empty()) return false;
        for (std::size_t c = 0; c < track.clips.size(); ++c) {
            const ClipSpec& clip = track.clips[c];
            const auto key = live_timing::shared_video_producer_key(track.kind, false, t + 1, clip, 0);
            if (!key || graph.cached_producer(*key) == nullptr ||
                !graph.clip_compositors.contains({t, c}) || !clip.audio_fades.empty() ||
                !clip.audio_filters.empty() || clip.gain_curve || clip.audio_gain != 1.0 ||
                clip.color_mask) {
                return false;
            }
        }
        rebuilt.push_back(t);
    }

    const MltApi& api = graph.api();
    auto applied = with_graph_construction_gate([&]() -> Status {
        for (const std::size_t t : rebuilt) {
            const TrackSpec& track = new_spec.tracks[t];
            const std::size_t before = graph.playlists.size();
            if (auto s = compile_track(graph, track, t, t + 1); !s) return s;
            if (graph.playlists.size() != before + 1) return invalid_timeline("rebuilt track has no playlist");
            api.mlt_playlist_close(graph.playlists[t + 1]);
            graph.playlists[t + 1] = graph.playlists.back();
            graph.playlists.pop_back();
            for (std::size_t c = 0; c < track.clips.size(); ++c) {
                const ClipSpec& clip = track.clips[c];
                MltProperties properties =
                    api.mlt_transition_properties(graph.transitions[graph.clip_compositors.at({t, c})]);
                auto in = position(clip.timeline_start);
                auto out = position(std::uint64_t{clip.timeline_start} + clip.duration - 1);
                if (!in) return std::unexpected(std::move(in).error());
                if (!out) return std::unexpected(std::move(out).error());
                for (const auto& [name, value] : {std::pair{"in", *in}, std::pair{"out", *out}}) {
                    if (const int code = api.mlt_properties_set_int(properties, name, value); code != 0) {
                        return operation_failed("properties_set_int", code);
                    }
                }
            }
        }
        if (*new_duration == graph.duration) return {};
        // A longer or shorter sequence needs a background of the new length;
        // the old one and its normaliser go.
        const std::size_t producers_before = graph.producers.size();
        const std::size_t filters_before = graph.filters.size();
        const std::size_t playlists_before = graph.playlists.size();
        if (auto s = compile_background(graph, *new_duration, graph.background_color); !s) return s;
        if (graph.producers.size() != producers_before + 1 || graph.playlists.size() != playlists_before + 1) {
            return invalid_timeline("rebuilt background has no producer");
        }
        if (graph.filters.size() != filters_before + 1 ||
            !is_service(graph, graph.filters.back(), "tavik.background_normalize")) {
            return invalid_timeline("rebuilt background has no normalizer");
        }
        const std::size_t old_normalizer = normalizers.front();
        // The background was the first clip the graph made.
        const std::size_t old_producer = 0;
        api.mlt_playlist_close(graph.playlists[0]);
        graph.playlists[0] = graph.playlists.back();
        graph.playlists.pop_back();
        api.mlt_filter_close(graph.filters[old_normalizer]);
        graph.filters.erase(graph.filters.begin() + static_cast<std::ptrdiff_t>(old_normalizer));
        api.mlt_producer_close(graph.producers[old_producer]);
        graph.producers[old_producer] = graph.producers.back();
        graph.producers.pop_back();
        graph.duration = *new_duration;
        return {};
    });
    if (!applied) {
        // The graph may be half rebuilt: only MLT's path shows it as it is.
        graph.direct_bgra.reset();
        return std::unexpected(std::move(applied).error());
    }
    return keep_direct_plan(graph, new_spec);
}

}  // namespace tavik::mlt::timeline
