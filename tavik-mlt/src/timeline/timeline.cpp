#include "tavik-mlt/timeline/timeline.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/src/timeline/clip_producers.hpp"
#include "tavik-mlt/src/timeline/direct_bgra.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/src/timeline/native_planar.hpp"
#include "tavik-mlt/src/timeline/pipeline_stages.hpp"
#include "tavik-mlt/src/timeline/source_leases.hpp"
#include "tavik-mlt/src/timeline/source_timing.hpp"
#include "tavik-mlt/src/timeline/track_segments.hpp"
#include "tavik-mlt/src/timeline/transition_nesting.hpp"
#include "tavik-mlt/src/timeline/transitions.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr int kDefaultProducerCache = 64;

}  // namespace

int producer_cache_size(const char* value) {
    if (value == nullptr) return kDefaultProducerCache;
    std::string_view text(value);
    if (utils::lossy_utf8(text) != text) return kDefaultProducerCache;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || size <= 0) {
        return kDefaultProducerCache;
    }
    return size;
}

namespace {

struct CompileOptions {
    std::string_view background;
    bool attach_display = true;
    bool owned_compositor = true;
    bool native_planar = false;
};

}  // namespace

namespace {

// The clips [range.first, range.end) of the track, with the blanks before
// them, appended to `target`; then the clip-edge transitions between them,
// last edge first, so that earlier clips keep their playlist indices.
// `cursor` is the timeline frame where `target` ends, moved past the clips.
Status fill_playlist(Graph& graph, MltPlaylist target, const TrackSpec& track,
                     track_segments::ClipRange range, std::size_t track_index,
                     std::uint64_t tractor_track, std::uint64_t& cursor) {
    const MltApi& api = graph.api();
    // Each clip's index in `target`.
    std::vector<int> entries;
    entries.reserve(range.end - range.first);
    for (std::size_t c = range.first; c < range.end; ++c) {
        const ClipSpec& clip = track.clips[c];
        if (cursor < clip.timeline_start) {
            auto blank = position(clip.timeline_start - cursor - 1);
            if (!blank) return std::unexpected(std::move(blank).error());
            if (const int code = api.mlt_playlist_blank(target, *blank); code != 0) {
                return operation_failed("playlist_blank", code);
            }
        }
        entries.push_back(api.mlt_playlist_count(target));
        const std::size_t filters_before = graph.filters.size();
        if (auto s = append_clip(graph, target, track.kind, tractor_track == 0, tractor_track, clip); !s) {
            return s;
        }
        if (tractor_track != 0) {
            std::vector<MltFilter> colour;
            for (std::size_t f = filters_before; f < graph.filters.size(); ++f) {
                const char* service =
                    api.mlt_properties_get(api.mlt_filter_properties(graph.filters[f]), "mlt_service");
                if (service != nullptr && (std::strcmp(service, "tavik.color_tone") == 0 ||
                                           std::strcmp(service, "tavik.color_basic") == 0)) {
                    colour.push_back(graph.filters[f]);
                }
            }
            graph.color_bindings[{track_index, c}] = std::move(colour);
        }
        cursor = std::uint64_t{clip.timeline_start} + clip.duration;
    }

    for (std::size_t t = track.transitions.size(); t-- > 0;) {
        const TrackTransitionSpec& transition = track.transitions[t];
        // Segments never split a transition: both of its clips are here or
        // neither is.
        if (transition.edge < range.first || transition.edge >= range.end) continue;
        const int entry = entries[static_cast<std::size_t>(transition.edge) - range.first];
        auto length = position(transition.duration);
        if (!length) return std::unexpected(std::move(length).error());
        const auto audio_transition = [&](TransitionAudioMode mode) {
            switch (mode) {
                case TransitionAudioMode::LinearMix:
                    return create_playlist_transition(graph, "mix", std::pair{std::string("start"), std::string("-1")});
                case TransitionAudioMode::EqualPowerMix:
                    return create_playlist_transition(graph, "mix", std::pair{std::string("start"), std::string("-2")});
                case TransitionAudioMode::ExponentialCrossfade:
                    break;
            }
            return create_playlist_transition(graph, "tavik.audio_crossfade", std::nullopt);
        };
        std::expected<MltTransition, MltError> mixed = std::unexpected(MltError::invalid_timeline(""));
        if (transition.video_kind) {
            const std::uint8_t kind = *transition.video_kind;
            const bool as_37 = kind == 0 || (kind == 32 && graph.output_linear);
            mixed = create_playlist_transition(
                graph, "tavik.transition",
                std::pair{std::string("kind"), as_37 ? std::string("37") : std::to_string(kind)});
        } else {
            mixed = audio_transition(*transition.audio_mode);
        }
        if (!mixed) return std::unexpected(std::move(mixed).error());
        if (const int code = api.mlt_playlist_mix(target, entry, *length, *mixed); code != 0) {
            api.mlt_transition_close(*mixed);
            return operation_failed("playlist_mix", code);
        }
        graph.transitions.push_back(*mixed);
        if (transition.video_kind && transition.audio_mode &&
            static_cast<std::uint8_t>(*transition.audio_mode) <= 2) {
            auto sound = audio_transition(*transition.audio_mode);
            if (!sound) return std::unexpected(std::move(sound).error());
            if (const int code = api.mlt_playlist_mix_add(target, entry + 1, *sound); code != 0) {
                api.mlt_transition_close(*sound);
                return operation_failed("playlist_mix_add", code);
            }
            graph.transitions.push_back(*sound);
        }
    }
    return {};
}

// One segment of a long track: its own playlist, filled and then appended
// whole to the track's playlist. The track's entry holds the segment from
// then on (MLT counts the reference), so the segment is released here on
// every path.
Status append_segment(Graph& graph, MltPlaylist playlist, const TrackSpec& track,
                      track_segments::ClipRange range, std::size_t track_index,
                      std::uint64_t tractor_track, std::uint64_t& cursor) {
    const MltApi& api = graph.api();
    MltPlaylist segment = api.mlt_playlist_new(graph.profile);
    if (segment == nullptr) {
        return service_failed("playlist", "playlist", "track " + std::to_string(track_index) + " segment");
    }
    const auto finish = [&](Status status) {
        api.mlt_playlist_close(segment);
        return status;
    };
    if (auto s = fill_playlist(graph, segment, track, range, track_index, tractor_track, cursor); !s) {
        return finish(std::move(s));
    }
    MltProducer producer = api.mlt_playlist_producer(segment);
    const MltPosition length = api.mlt_producer_get_length(producer);
    if (length <= 0) return finish(invalid_timeline("track segment is empty"));
    if (const int code = api.mlt_playlist_append_io(playlist, producer, 0, length - 1); code != 0) {
        return finish(operation_failed("playlist_append_io", code));
    }
    return finish({});
}

}  // namespace

Status compile_track(Graph& graph, const TrackSpec& track, std::size_t track_index,
                     std::uint64_t tractor_track) {
    const MltApi& api = graph.api();
    MltPlaylist playlist = api.mlt_playlist_new(graph.profile);
    if (playlist == nullptr) {
        return service_failed("playlist", "playlist", "track " + std::to_string(track_index));
    }
    graph.playlists.push_back(playlist);
    MltProducer playlist_producer = api.mlt_playlist_producer(playlist);
    const int hide = track.kind == TrackKind::VideoOnly ? 2 : track.kind == TrackKind::AudioOnly ? 1 : 0;
    if (auto s = set_property_int(api, api.mlt_producer_properties(playlist_producer), "hide", hide); !s) {
        return s;
    }

    std::uint64_t cursor = 0;
    const std::vector<track_segments::ClipRange> segments = track_segments::split(track);
    if (segments.empty()) {
        if (auto s = fill_playlist(graph, playlist, track, {0, track.clips.size()}, track_index,
                                   tractor_track, cursor);
            !s) {
            return s;
        }
    }
    for (const track_segments::ClipRange& range : segments) {
        const std::uint32_t start = track.clips[range.first].timeline_start;
        if (track_segments::adjustment_alone(track, range) && cursor < start) {
            auto blank = position(start - cursor - 1);
            if (!blank) return std::unexpected(std::move(blank).error());
            if (const int code = api.mlt_playlist_blank(playlist, *blank); code != 0) {
                return operation_failed("playlist_blank", code);
            }
            cursor = start;
        }
        if (auto s = append_segment(graph, playlist, track, range, track_index, tractor_track, cursor); !s) {
            return s;
        }
    }

    if (track.kind != TrackKind::VideoOnly) {
        if (!near_one(track.gain) || track.gain_curve) {
            if (auto s = attach_audio_gain_filter(graph, playlist_producer, track.gain_curve, 0,
                                                  graph.duration, track.gain);
                !s) {
                return s;
            }
        }
        if (!near_zero(track.pan) || track.pan_curve) {
            if (auto s = attach_audio_pan_filter(graph, playlist_producer, track.pan_curve,
                                                 graph.duration, track.pan);
                !s) {
                return s;
            }
        }
    }
    if (const int code = api.mlt_tractor_set_track(graph.tractor, playlist_producer,
                                                   static_cast<int>(tractor_track));
        code != 0) {
        return operation_failed("tractor_set_track", code);
    }
    return {};
}

Status compile_background(Graph& graph, std::uint32_t duration, const std::string& color) {
    ClipSpec clip;
    clip.source = clip_source::Color{color};
    clip.duration = duration;
    TrackSpec track;
    track.clips.push_back(std::move(clip));
    return compile_track(graph, track, 0, 0);
}

namespace {

std::expected<CompiledTimeline, MltError> compile_internal(const MltRuntime& runtime,
                                                           const TimelineSpec& spec,
                                                           const CompileOptions& options) {
    auto duration = spec.validate();
    if (!duration) return std::unexpected(std::move(duration).error());
    const MltApi& api = runtime.api();
    auto text = cstring(spec.profile.mlt_text(), "sequence profile");
    if (!text) return std::unexpected(std::move(text).error());

    auto graph = std::make_unique<Graph>(runtime);
    graph->profile = api.mlt_profile_load_string(text->c_str());
    if (graph->profile == nullptr) return service_failed("profile", "anonymous", "sequence profile");
    graph->tractor = api.mlt_tractor_new();
    if (graph->tractor == nullptr) return service_failed("tractor", "tractor", "timeline");
    api.mlt_service_set_profile(api.mlt_producer_service(graph->tractor_producer()), graph->profile);
    api.mlt_service_cache_set_size(api.mlt_producer_service(graph->tractor_producer()),
                                   "producer_avformat",
                                   producer_cache_size(std::getenv("MLT_AVFORMAT_PRODUCER_CACHE")));
    graph->source_leases = source_leases::collect(spec);

    const SequenceProfile& profile = spec.profile;
    graph->playlists.reserve(spec.tracks.size() + 1);
    graph->transitions.reserve(spec.tracks.size() * 2);
    graph->background_color = std::string(options.background);
    graph->sequence_profile = profile;
    graph->track_count = spec.tracks.size();
    graph->sample_aspect = static_cast<double>(profile.sample_aspect_num) / profile.sample_aspect_den;
    graph->duration = *duration;
    graph->audio_sample_rate = spec.audio_sample_rate;
    graph->width = profile.width;
    graph->height = profile.height;
    graph->frame_rate_num = profile.frame_rate_num;
    graph->frame_rate_den = profile.frame_rate_den;
    graph->owned_compositor = options.owned_compositor;
    graph->native_planar = options.native_planar;
    graph->progressive = profile.progressive;
    graph->top_field_first = profile.top_field_first;
    graph->output_linear = profile.output_linear;
    graph->display_color_space = profile.display_color_space;

    if (auto s = compile_background(*graph, *duration, graph->background_color); !s) {
        return std::unexpected(std::move(s).error());
    }
    std::vector<TrackSpec> tracks;
    tracks.reserve(spec.tracks.size());
    for (const TrackSpec& track : spec.tracks) {
        tracks.push_back(
            transition_nesting::nest_transition_clips(track, profile, spec.audio_sample_rate));
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (auto s = compile_track(*graph, tracks[i], i, i + 1); !s) {
            return std::unexpected(std::move(s).error());
        }
    }
    if (auto s = plant_default_transitions(*graph, tracks, spec.master_volume); !s) {
        return std::unexpected(std::move(s).error());
    }
    if (options.attach_display) {
        if (auto s = attach_display_transform(*graph, profile.display_color_space); !s) {
            return std::unexpected(std::move(s).error());
        }
    }
    release_unused_allocator_pages();
    return CompiledTimeline(std::move(graph));
}

}  // namespace

std::expected<CompiledTimeline, MltError> compile_nested_graph(const Graph& parent,
                                                               const TimelineSpec& spec,
                                                               std::string_view background) {
    TimelineSpec inner = spec;
    inner.profile.output_linear = parent.output_linear;
    inner.profile.display_color_space = DisplayColorSpace::Rec709;
    CompileOptions options;
    options.background = background;
    options.attach_display = false;
    options.owned_compositor = parent.owned_compositor;
    return compile_internal(parent.runtime, inner, options);
}

CompiledTimeline::CompiledTimeline(std::unique_ptr<Graph> graph) : graph_(std::move(graph)) {}
CompiledTimeline::CompiledTimeline(CompiledTimeline&&) noexcept = default;
CompiledTimeline& CompiledTimeline::operator=(CompiledTimeline&&) noexcept = default;
CompiledTimeline::~CompiledTimeline() = default;

std::expected<CompiledTimeline, MltError> CompiledTimeline::compile(const MltRuntime& runtime,
                                                                    const TimelineSpec& spec,
                                                                    const GraphCompileOptions& options) {
    CompileOptions internal{options.transparent_background ? "0x00000000" : "#000000"};
    if (options.media_transcode) internal.native_planar = native_planar::transcode_graph(spec);
    const auto build = [&]() -> std::expected<CompiledTimeline, MltError> {
        return with_graph_construction_gate([&]() -> std::expected<CompiledTimeline, MltError> {
            auto compiled = compile_internal(runtime, spec, internal);
            if (!compiled) return compiled;
            // An output LUT, a transparent base or a planar transcode graph
            // changes what MLT delivers; those keep its own conversion.
            if (!options.output_lut && !options.transparent_background && !internal.native_planar) {
                compiled->graph().direct_bgra = direct_bgra::plan(spec);
            }
            if (!options.output_lut) return compiled;
            if (auto s = attach_output_lut(compiled->graph(), *options.output_lut); !s) {
                return std::unexpected(std::move(s).error());
            }
            return compiled;
        });
    };
    if (!options.hold_source_leases) return build();
    return source_leases::with(spec, build);
}

std::expected<CompiledTimeline, MltError> CompiledTimeline::compile(const MltRuntime& runtime,
                                                                    const TimelineSpec& spec) {
    return compile(runtime, spec, GraphCompileOptions{});
}

std::expected<CompiledTimeline, MltError> CompiledTimeline::compile_for_export(
    const MltRuntime& runtime, const TimelineSpec& spec, const std::optional<OutputLut>& lut) {
    return compile(runtime, spec, GraphCompileOptions{.output_lut = lut});
}

std::expected<CompiledTimeline, MltError> CompiledTimeline::compile_for_thumbnail(
    const MltRuntime& runtime, const TimelineSpec& spec) {
    return compile(runtime, spec, GraphCompileOptions{.transparent_background = true});
}

std::expected<CompiledTimeline, MltError> CompiledTimeline::compile_over_transparent(
    const MltRuntime& runtime, const TimelineSpec& spec) {
    return compile(runtime, spec, GraphCompileOptions{.transparent_background = true, .hold_source_leases = false});
}

std::expected<CompiledTimeline, MltError> CompiledTimeline::compile_media_transcode(
    const MltRuntime& runtime, const TimelineSpec& spec) {
    return compile(runtime, spec, GraphCompileOptions{.media_transcode = true});
}

std::expected<void, MltError> CompiledTimeline::write_mlt_xml(const std::filesystem::path& path) const {
    auto resource = source_timing::path_cstring(path);
    if (!resource) return std::unexpected(std::move(resource).error());
    const Graph& g = *graph_;
    const MltApi& api = g.api();
    MltConsumer consumer = with_service_factory_gate(
        [&] { return api.mlt_factory_consumer(g.profile, "xml", resource->c_str()); });
    if (consumer == nullptr) return service_failed("consumer", "xml", utils::lossy_utf8(path.native()));
    const auto finish = [&](Status status) {
        api.mlt_consumer_stop(consumer);
        api.mlt_consumer_close(consumer);
        return status;
    };
    MltProperties properties = api.mlt_consumer_properties(consumer);
    for (const auto& [name, value] : {std::pair{"progressive", g.progressive ? 1 : 0},
                                      std::pair{"top_field_first", g.top_field_first ? 1 : 0},
                                      std::pair{"no_meta", 1}}) {
        if (auto s = set_property_int(api, properties, name, value); !s) return finish(std::move(s));
    }
    // The xml consumer writes the whole graph when started once over it.
    if (const int code = api.mlt_consumer_connect(consumer, api.mlt_producer_service(g.tractor_producer()));
        code != 0) {
        return finish(operation_failed("consumer_connect", code));
    }
    if (const int code = api.mlt_consumer_start(consumer); code != 0) {
        return finish(operation_failed("consumer_start", code));
    }
    return finish({});
}

namespace {

Status set_on_producers(Graph& graph, const std::function<Status(MltProperties)>& set) {
    for (MltProducer producer : graph.producers) {
        if (auto s = set(graph.api().mlt_producer_properties(producer)); !s) return s;
    }
    for (CompiledTimeline& inner : graph.nested) {
        if (auto s = set_on_producers(inner.graph(), set); !s) return s;
    }
    return {};
}

}  // namespace

std::expected<void, MltError> CompiledTimeline::set_interframe_seek_window(
    std::chrono::nanoseconds window) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window);
    const double value = static_cast<double>(seconds.count()) +
                         static_cast<double>((window - seconds).count()) / 1e9;
    const std::string text = decimal_text(value);
    return set_on_producers(*graph_, [&](MltProperties properties) {
        return set_property(graph_->api(), properties, "tavik.interframe_seek_window_seconds", text);
    });
}

std::expected<void, MltError> CompiledTimeline::disable_source_image_cache() {
    return set_on_producers(*graph_, [&](MltProperties properties) {
        return set_property_int(graph_->api(), properties, "noimagecache", 1);
    });
}

std::uint32_t CompiledTimeline::duration() const { return graph_->duration; }
std::uint32_t CompiledTimeline::width() const { return graph_->width; }
std::uint32_t CompiledTimeline::height() const { return graph_->height; }
RenderPriority CompiledTimeline::priority() const { return graph_->priority; }
void CompiledTimeline::set_priority(RenderPriority priority) { graph_->priority = priority; }
const std::optional<NativeFrameCapture>& CompiledTimeline::last_capture() const {
    return graph_->last_capture;
}

}  // namespace tavik::mlt::timeline
