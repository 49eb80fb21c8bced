#include "tavik-mlt/src/timeline/transitions.hpp"

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/native_planar.hpp"
#include "tavik-mlt/src/timeline/owned_compositor.hpp"

namespace tavik::mlt::timeline {

namespace cs = clip_source;

namespace {

std::expected<MltTransition, MltError> create_transition(Graph& graph, std::string_view service,
                                                         std::string resource) {
    auto name = cstring(service, "transition service");
    if (!name) return std::unexpected(std::move(name).error());
    const MltApi& api = graph.api();
    MltTransition transition = with_service_factory_gate(
        [&] { return api.mlt_factory_transition(graph.profile, name->c_str(), nullptr); });
    if (transition == nullptr) return service_failed("transition", *name, std::move(resource));
    return transition;
}

Status configure_planted(Graph& graph, MltTransition transition, const TransitionRequest& r) {
    const MltApi& api = graph.api();
    MltProperties properties = api.mlt_transition_properties(transition);
    for (const auto& [name, value] : r.integers) {
        auto c_name = cstring(name, "property name");
        if (!c_name) return std::unexpected(std::move(c_name).error());
        if (const int code = api.mlt_properties_set_int(properties, c_name->c_str(),
                                                        static_cast<int>(value));
            code != 0) {
            return operation_failed("properties_set_int", code);
        }
    }
    for (const auto& [name, value] : r.texts) {
        if (auto s = set_property(api, properties, name, value); !s) return s;
    }
    auto duration = position(graph.duration);
    if (r.geometry) {
        if (!duration) return std::unexpected(std::move(duration).error());
        for (const auto& [frame, rect] : *r.geometry) {
            auto at = position(frame);
            if (!at) return std::unexpected(std::move(at).error());
            const MltRect value{rect.x, rect.y, rect.width, rect.height, rect.opacity};
            if (const int code = api.mlt_properties_anim_set_rect(properties, "geometry", value, *at,
                                                                  *duration, 1);
                code != 0) {
                return operation_failed("properties_anim_set_rect", code);
            }
        }
    }
    if (!duration) return std::unexpected(std::move(duration).error());
    for (const auto& [name, points] : r.animated) {
        auto c_name = cstring(name, "animated transition property");
        if (!c_name) return std::unexpected(std::move(c_name).error());
        for (const AutomationPoint& point : points) {
            if (auto s = set_property_anim(api, properties, c_name->c_str(), point.value, point.frame,
                                           *duration, point.interpolation);
                !s) {
                return s;
            }
        }
    }
    if (const int code = api.mlt_field_plant_transition(api.mlt_tractor_field(graph.tractor),
                                                        transition, 0, static_cast<int>(r.b_track));
        code != 0) {
        return operation_failed("field_plant_transition", code);
    }
    return {};
}

std::expected<std::uint32_t, MltError> fits(std::uint64_t value) {
    if (value > kMltAbiMax) return invalid_timeline(kFramePositionError);
    return static_cast<std::uint32_t>(value);
}

// The module compositor of one clip of contract track `track`.
std::expected<TransitionRequest, MltError> clip_compositor(const Graph& graph, std::size_t track,
                                                           const ClipSpec& clip) {
    const bool synthesised = !clip.transform;
    VideoTransformSpec identity;
    identity.source_width = graph.width;
    identity.source_height = graph.height;
    const VideoTransformSpec& t = synthesised ? identity : *clip.transform;

    TransitionRequest r;
    r.service = "tavik.transition";
    r.b_track = track + 1;
    for (MotionChannel& channel : owned_compositor::motion_channels(t, clip.crop)) {
        r.animated.emplace_back(channel.name, std::move(channel.curve.points));
    }
    if (clip.opacity_curve) {
        r.animated.emplace_back("opacity", clip.opacity_curve->points);
    } else {
        r.animated.push_back({"opacity", {{0, clip.opacity, 1}}});
    }
    r.animated.push_back({"output_pixel_aspect_ratio", {{0, graph.sample_aspect, 1}}});

    if (t.mask_frames.size() > UINT32_MAX) {
        return invalid_timeline("owned compositor mask snapshot count exceeds the ABI");
    }
    for (std::size_t k = 0; k < t.mask_frames.size(); ++k) {
        r.texts.emplace_back("mask_frame_" + std::to_string(k),
                             owned_compositor::encode_video_mask_frame(t.mask_frames[k]));
    }

    const bool still = clip.source.is<cs::StillImage>() || clip.source.is<cs::RgbaStill>();
    const bool static_source = still && clip.video_filters.empty() && !clip.color_mask &&
                               !clip.opacity_curve &&
                               (synthesised || (t.points.empty() && t.mask_frames.empty()));
    const auto* oriented = clip.source.as<cs::OrientedMedia>();
    const bool swap = oriented != nullptr && oriented->rotation_degrees % 180 != 0;
    const std::uint64_t start = clip.timeline_start;
    const std::uint64_t end = start + clip.duration - 1;
    const std::pair<const char*, std::uint64_t> integers[] = {
        {"in", start},
        {"out", end},
        {"kind", 100},
        {"static_source", static_source ? 1 : 0},
        {"native_yuv420p709", native_planar::eligible(clip, graph.output_linear,
                                                      graph.display_color_space, graph.progressive)},
        {"source_width", t.source_width},
        {"source_height", t.source_height},
        {"fit_source", synthesised ? 1 : 0},
        {"fit_source_swap", swap ? 1 : 0},
        {"blend_mode", t.blend_mode},
        {"mask_frame_count", t.mask_frames.size()}};
    for (const auto& [name, value] : integers) {
        auto v = fits(value);
        if (!v) return std::unexpected(std::move(v).error());
        r.integers.emplace_back(name, *v);
    }
    return r;
}

TransitionRequest adjustment_compositor(const Graph& graph, std::size_t track, const ClipSpec& clip) {
    TransitionRequest r;
    r.service = "tavik.adjustment";
    r.b_track = track + 1;
    r.integers = {{"in", clip.timeline_start},
                  {"out", clip.timeline_start + clip.duration - 1},
                  {"distort", 1},
                  {"progressive", 1},
                  {"repeat_off", 1},
                  {"mirror_off", 1}};
    std::vector<std::pair<std::uint32_t, GeometryRect>> geometry;
    if (clip.transform && !clip.transform->points.empty()) {
        for (const VideoTransformPoint& point : clip.transform->points) {
            geometry.emplace_back(point.frame, video_geometry_rect(graph, clip, &point));
        }
    } else {
        geometry.emplace_back(0, video_geometry_rect(graph, clip, nullptr));
    }
    r.geometry = std::move(geometry);
    return r;
}

}  // namespace

Status plant_transition(Graph& graph, const TransitionRequest& request) {
    auto transition =
        create_transition(graph, request.service, "track 0 -> " + std::to_string(request.b_track));
    if (!transition) return std::unexpected(std::move(transition).error());
    if (auto configured = configure_planted(graph, *transition, request); !configured) {
        graph.api().mlt_transition_close(*transition);
        return configured;
    }
    graph.transitions.push_back(*transition);
    return {};
}

Status plant_default_transitions(Graph& graph, const std::vector<TrackSpec>& tracks,
                                 double master_volume) {
    const std::string volume = decimal_text(master_volume);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackSpec& track = tracks[i];
        if (track.kind != TrackKind::VideoOnly) {
            TransitionRequest mix;
            mix.service = "mix";
            mix.b_track = i + 1;
            mix.integers = {{"always_active", 1}, {"accepts_blanks", 1}, {"sum", 1}};
            mix.texts = {{"start", volume}};
            if (auto s = plant_transition(graph, mix); !s) return s;
        }
        if (track.kind == TrackKind::AudioOnly || graph.native_planar || track.clips.empty()) continue;
        for (std::size_t c = track.clips.size(); c-- > 0;) {
            const ClipSpec& clip = track.clips[c];
            if (clip.source.is<cs::Adjustment>()) {
                if (auto s = plant_transition(graph, adjustment_compositor(graph, i, clip)); !s) return s;
                continue;
            }
            auto compositor = clip_compositor(graph, i, clip);
            if (!compositor) return std::unexpected(std::move(compositor).error());
            if (auto s = plant_transition(graph, *compositor); !s) return s;
            graph.clip_compositors[{i, c}] = graph.transitions.size() - 1;
        }
    }
    return {};
}

std::expected<MltTransition, MltError> create_playlist_transition(
    Graph& graph, std::string_view service,
    const std::optional<std::pair<std::string, std::string>>& property) {
    auto transition = create_transition(graph, service, "playlist mix");
    if (!transition) return transition;
    if (property) {
        const MltApi& api = graph.api();
        if (auto s = set_property(api, api.mlt_transition_properties(*transition), property->first,
                                  property->second);
            !s) {
            api.mlt_transition_close(*transition);
            return std::unexpected(std::move(s).error());
        }
    }
    return transition;
}

}  // namespace tavik::mlt::timeline
