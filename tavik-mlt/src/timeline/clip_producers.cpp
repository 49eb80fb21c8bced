#include "tavik-mlt/src/timeline/clip_producers.hpp"

#include <sys/stat.h>

#include <cstring>

#include "tavik-mlt/frame_source.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/media_probe/seek_index.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "tavik-mlt/src/timeline/filter_stacks.hpp"
#include "tavik-mlt/src/timeline/owned_compositor.hpp"
#include "tavik-mlt/src/timeline/pipeline_stages.hpp"
#include "tavik-mlt/src/timeline/source_timing.hpp"
#include "tavik-mlt/src/timeline/time_remap.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::timeline {

namespace cs = clip_source;

namespace {

constexpr const char* kForceColorspace[] = {"bt709", "smpte170m", "bt470bg", "bt2020nc", "bt709", "bt709"};
constexpr const char* kForceColorTrc[] = {"bt709",   "iec61966-2-1", "linear",      "bt470m",
                                          "bt470bg", "smpte2084",    "arib-std-b67"};

const std::filesystem::path* media_path(const ClipSource& source) {
    if (const auto* m = source.as<cs::MediaFile>()) return &m->path;
    if (const auto* s = source.as<cs::StillImage>()) return &s->path;
    if (const auto* o = source.as<cs::OrientedMedia>()) return &o->path;
    return nullptr;
}

// A still has no earlier frame to decode, so only moving media is probed.
bool seeks_by_index(const ClipSource& source) {
    if (source.is<cs::StillImage>()) return true;
    const auto* path = media_path(source);
    return path != nullptr && media_probe::container_has_seek_index(*path);
}

std::string display(const std::filesystem::path& path) { return utils::lossy_utf8(path.native()); }

// A producer created by this clip: closed on every failure until it is
// recorded in the graph.
class OwnedProducer {
public:
    OwnedProducer(const MltApi& api, MltProducer producer) : api_(&api), producer_(producer) {}
    OwnedProducer(const OwnedProducer&) = delete;
    OwnedProducer& operator=(const OwnedProducer&) = delete;
    ~OwnedProducer() {
        if (producer_ != nullptr) api_->mlt_producer_close(producer_);
    }
    MltProducer get() const { return producer_; }
    // The wrappers consume the producer and answer the one to use from
    // then on.
    void replace(MltProducer producer) { producer_ = producer; }
    MltProducer release() { return std::exchange(producer_, nullptr); }

private:
    const MltApi* api_;
    MltProducer producer_;
};

struct SourceProducer {
    std::string service;  // empty: MLT's loader
    std::string resource;
    std::string label;
};

std::expected<SourceProducer, MltError> source_producer(const ClipSpec& clip) {
    if (const auto* path = media_path(clip.source)) {
        if (source_timing::retimed(clip)) {
            auto resource = source_timing::timewarp_resource(*path, clip.playback_rate);
            if (!resource) return std::unexpected(std::move(resource).error());
            return SourceProducer{"timewarp", std::move(*resource),
                                  decimal_text(clip.playback_rate) + "x " + display(*path)};
        }
        auto resource = source_timing::media_resource(*path);
        if (!resource) return std::unexpected(std::move(resource).error());
        return SourceProducer{"", std::move(*resource), display(*path)};
    }
    if (const auto* colour = clip.source.as<cs::Color>()) {
        auto resource = cstring("color:" + colour->color, "color resource");
        if (!resource) return std::unexpected(std::move(resource).error());
        return SourceProducer{"", std::move(*resource), colour->color};
    }
    const std::filesystem::path* asset = nullptr;
    if (const auto* still = clip.source.as<cs::RgbaStill>()) asset = &still->path;
    if (const auto* animated = clip.source.as<cs::RgbaAnimated>()) asset = &animated->path;
    if (asset != nullptr) {
        auto resource = source_timing::path_cstring(*asset);
        if (!resource) return std::unexpected(std::move(resource).error());
        return SourceProducer{"tavik.rgba", std::move(*resource), display(*asset)};
    }
    if (const auto* frames = clip.source.as<cs::HostFrames>()) {
        auto resource = cstring(frames->request, "host frames request");
        if (!resource) return std::unexpected(std::move(resource).error());
        return SourceProducer{"tavik.frames", std::move(*resource), "host frames"};
    }
    return SourceProducer{"", "color:0", "adjustment FX cut"};
}

Status set_ints(const MltApi& api, MltProperties properties,
                std::initializer_list<std::pair<const char*, std::int32_t>> values) {
    for (const auto& [name, value] : values) {
        if (auto s = set_property_int(api, properties, name, value); !s) return s;
    }
    return {};
}

Status configure_media_producer(Graph& graph, MltProducer producer, const ClipSpec& clip,
                                TrackKind kind, bool owned, std::string_view label) {
    const MltApi& api = graph.api();
    const std::uint64_t end = std::uint64_t{clip.source_in} + clip.duration;
    if (end > UINT32_MAX) return invalid_timeline("media source range overflows");
    auto length = position(end);
    if (!length) return std::unexpected(std::move(length).error());
    MltProperties properties = api.mlt_producer_properties(producer);
    // A shared producer serves every earlier clip of its file on the track:
    // its range only grows, or an earlier clip reaching further into the
    // file would be held at the new end.
    if (owned || api.mlt_producer_get_length(producer) < *length) {
        if (auto s = set_ints(api, properties, {{"length", *length}, {"out", *length - 1}}); !s) return s;
    }
    Status streams;
    switch (kind) {
        case TrackKind::AudioVideo:
            streams = set_ints(api, properties, {{"astream", 0}, {"vstream", 0}});
            break;
        case TrackKind::VideoOnly:
            streams = set_ints(api, properties, {{"astream", -1}, {"vstream", 0}, {"audio_index", -1}});
            break;
        case TrackKind::AudioOnly:
            streams = set_ints(api, properties, {{"astream", 0}, {"vstream", -1}, {"video_index", -1}});
            break;
    }
    if (!streams) return streams;
    // The nudge makes MLT's avformat producer seek without its pre-roll,
    // which only lands on the right picture where the container has a seek
    // index; any other source keeps the pre-roll.
    if (kind != TrackKind::AudioOnly && seek_preroll_disabled() && seeks_by_index(clip.source)) {
        if (const int code = api.mlt_producer_set_speed(producer, 1.000001); code != 0) {
            return operation_failed("producer_set_speed", code);
        }
    }
    if (auto s = set_property_int(api, properties, "mute_on_pause", 0); !s) return s;
    if (auto s = hardware_decode::configure(graph.runtime, producer, clip, kind); !s) return s;
    if (auto s = set_property_int(api, properties, "tavik.d3d11.enabled", 0); !s) return s;
    if (owned && kind != TrackKind::AudioOnly && source_timing::retimed(clip)) {
        return attach_scaler_normalizer(graph, producer, label);
    }
    return {};
}

// A shared producer already feeds cuts on playlists, and each playlist
// listens to it: every change of its range would make each of them recount
// all its entries. Those cuts keep their own in and out points, so nothing
// they count changes; the producer's change notice is held back while it
// is configured again.
Status configure_validated_media_producer(Graph& graph, MltProducer producer, const ClipSpec& clip,
                                          TrackKind kind, bool owned, std::string_view label) {
    const MltApi& api = graph.api();
    MltProperties properties = api.mlt_producer_properties(producer);
    const bool hold = !owned && graph.events_block != nullptr;
    if (hold) graph.events_block(properties, properties);
    Status status = configure_media_producer(graph, producer, clip, kind, owned, label);
    if (hold) graph.events_unblock(properties, properties);
    return status;
}

bool neutral_primaries_and_transfer(const std::optional<InputColorSpec>& input) {
    return !input || (input->source_primaries == 0 && input->source_transfer == 0);
}

}  // namespace

namespace generated_source {

Status configure_generated_source_length(const MltApi& api, MltProducer producer,
                                         const ClipSpec& clip) {
    const std::uint64_t end = std::uint64_t{clip.source_in} + clip.duration;
    if (end > UINT32_MAX) return invalid_timeline("generated source range overflows");
    auto length = position(end);
    if (!length) return std::unexpected(std::move(length).error());
    return set_ints(api, api.mlt_producer_properties(producer),
                    {{"length", *length}, {"out", *length - 1}});
}

Status configure_frames_producer(const MltApi& api, MltProducer producer, std::uint32_t width,
                                 std::uint32_t height) {
    if (width > kMltAbiMax || height > kMltAbiMax) {
        return invalid_timeline("host frames size exceeds the MLT ABI range");
    }
    MltProperties properties = api.mlt_producer_properties(producer);
    if (auto s = set_ints(api, properties,
                          {{"tavik.width", static_cast<std::int32_t>(width)},
                           {"tavik.height", static_cast<std::int32_t>(height)}});
        !s) {
        return s;
    }
    // The record lives for the process; MLT only reads it.
    void* record = const_cast<HostFrameSource*>(&host_frame_source());
    if (const int code =
            api.mlt_properties_set_data(properties, "tavik.frame_source", record, 0, nullptr, nullptr);
        code != 0) {
        return operation_failed("properties_set_data", code);
    }
    return {};
}

}  // namespace generated_source

namespace hardware_decode {

Status configure(const MltRuntime& runtime, MltProducer producer, const ClipSpec& clip,
                 TrackKind kind) {
    const MltApi& api = runtime.api();
    MltProperties properties = api.mlt_producer_properties(producer);
    const auto is_one = [&](const char* name) {
        const char* value = api.mlt_properties_get(properties, name);
        return value != nullptr && std::strcmp(value, "1") == 0;
    };
    if (!is_one("tavik.hwdecode_retry.version")) return {};
    auto version = library_function<int (*)()>(api.library, "mlt_frame_tavik_strict_decode_version");
    if (!version || (*version)() != 1) return {};
    if (clip.speed_curve || clip.playback_rate != 1.0 || kind == TrackKind::AudioOnly) return {};
    const std::filesystem::path* path = nullptr;
    if (const auto* m = clip.source.as<cs::MediaFile>()) path = &m->path;
    if (const auto* o = clip.source.as<cs::OrientedMedia>()) path = &o->path;
    struct stat st {};
    if (path == nullptr || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (!is_one("tavik.videotoolbox.version")) return {};
    if (auto s = set_property(api, properties, "tavik.hwdecode", "videotoolbox"); !s) return s;
    if (is_one("tavik.videotoolbox.frame.version")) {
        return set_property_int(api, properties, "tavik.videotoolbox.frame.enabled", 1);
    }
    return {};
}

}  // namespace hardware_decode

Status append_clip(Graph& graph, MltPlaylist playlist, TrackKind kind, bool background,
                   std::uint64_t tractor_track, const ClipSpec& clip) {
    const MltApi& api = graph.api();
    const bool has_video = kind != TrackKind::AudioOnly;
    const bool has_audio = kind != TrackKind::VideoOnly;
    const bool media = media_path(clip.source) != nullptr;
    const bool nested_source = clip.source.is<cs::Nested>();
    const bool adjustment = clip.source.is<cs::Adjustment>();

    // 1. A producer shared with earlier clips of the same file on this track.
    const auto cache_key =
        live_timing::shared_video_producer_key(kind, background, tractor_track, clip, 0);
    MltProducer producer = nullptr;
    bool owned = false;
    std::string label;
    std::optional<CompiledTimeline> nested;
    if (cache_key) {
        producer = graph.cached_producer(*cache_key);
        if (producer != nullptr) label = display(cache_key->path);
    }
    if (producer == nullptr) {
        if (const auto* source = clip.source.as<cs::Nested>()) {
            // 2. A nested timeline's own graph.
            auto compiled = compile_nested_graph(graph, *source->timeline, "0x00000000");
            if (!compiled) return std::unexpected(std::move(compiled).error());
            producer = compiled->graph().tractor_producer();
            if (producer == nullptr) return service_failed("producer", "tractor", "nested timeline");
            nested = std::move(*compiled);
            label = "nested timeline";
        } else {
            // 3. A producer of its own.
            auto made = source_producer(clip);
            if (!made) return std::unexpected(std::move(made).error());
            label = made->label;
            const std::string& service = made->service;
            producer = with_service_factory_gate([&] {
                return api.mlt_factory_producer(graph.profile,
                                                service.empty() ? nullptr : service.c_str(),
                                                made->resource.c_str());
            });
            if (producer == nullptr) {
                return service_failed("producer", service.empty() ? "loader" : service, label);
            }
            owned = true;
        }
    }
    OwnedProducer guard(api, owned ? producer : nullptr);
    const auto current = [&] { return owned ? guard.get() : producer; };
    MltProperties properties = api.mlt_producer_properties(current());

    // 4. Generated sources.
    if (clip.source.is<cs::Color>() || adjustment) {
        if (auto s = generated_source::configure_generated_source_length(api, current(), clip); !s) return s;
    } else if (const auto* frames = clip.source.as<cs::HostFrames>()) {
        if (auto s = generated_source::configure_frames_producer(api, current(), frames->width,
                                                                 frames->height);
            !s) {
            return s;
        }
    }
    // 5. Media producers, shared ones included.
    if (media) {
        if (auto s = configure_validated_media_producer(graph, current(), clip, kind, owned, label); !s) {
            return s;
        }
    }
    // 6. A nested picture converted to the parent's image format.
    if (nested_source && has_video) {
        const std::uint64_t end = std::uint64_t{clip.source_in} + clip.duration;
        if (end > UINT32_MAX) return invalid_timeline("custom source conversion range overflows");
        FilterRequest conversion{"avcolor_space", "custom source image-format conversion", {}, {}};
        conversion.start = 0;
        conversion.length = static_cast<std::uint32_t>(end);
        if (auto s = attach_configured_filter(graph, current(), conversion); !s) return s;
    }
    // 7. Pitch-preserving sound for speed changes.
    if (has_audio && source_timing::speed_changed(clip)) {
        if (auto s = set_property_int(api, properties, "warp_pitch", 1); !s) return s;
    }
    // 8. Forced interpretation of the source's colours.
    if (clip.input_color && clip.input_color->force) {
        const InputColorSpec& input = *clip.input_color;
        if (input.source_primaries < std::size(kForceColorspace)) {
            if (auto s = set_property(api, properties, "force_colorspace",
                                      kForceColorspace[input.source_primaries]);
                !s) {
                return s;
            }
        }
        if (input.source_transfer < std::size(kForceColorTrc)) {
            if (auto s = set_property(api, properties, "force_color_trc",
                                      kForceColorTrc[input.source_transfer]);
                !s) {
                return s;
            }
        }
        if (input.full_range) {
            if (auto s = set_property_int(api, properties, "force_full_range", *input.full_range ? 1 : 0); !s) {
                return s;
            }
        }
    }
    // 9. The sequence background.
    if (background) {
        FilterRequest normalize{"tavik.background_normalize", "sequence background color boundary", {}, {}};
        normalize.start = 0;
        normalize.length = clip.duration;
        if (auto s = attach_configured_filter(graph, current(), normalize); !s) return s;
    }
    // 10. An adjustment layer processes everything below it.
    if (adjustment) {
        if (auto s = set_property_int(api, properties, "meta.fx_cut", 1); !s) return s;
        if (auto s = set_property(api, properties, "mlt_image_format",
                                  graph.output_linear ? "rgba64" : "rgba");
            !s) {
            return s;
        }
        FilterRequest snapshot{"tavik.adjustment_source", "adjustment source snapshot", {}, {}};
        snapshot.start = 0;
        snapshot.length = clip.duration;
        if (auto s = attach_configured_filter(graph, current(), snapshot); !s) return s;
        if (auto s = attach_working_video_filter_stack(graph, current(), clip.video_filters, clip.duration);
            !s) {
            return s;
        }
        const AdjustmentMix mix{clip.opacity, clip.opacity_curve, clip.duration,
                                clip.transform ? clip.transform->blend_mode : 0};
        if (auto s = attach_adjustment_mix(graph, current(), mix); !s) return s;
    }
    // 11. The orientation filter replaces the file's own rotation.
    const auto* oriented = clip.source.as<cs::OrientedMedia>();
    if (oriented != nullptr) {
        if (auto s = set_property_int(api, properties, "rotate", 0); !s) return s;
    }
    // 12. Time remapping.
    if (source_timing::time_remapped(clip)) {
        auto chain = wrap_timeremap(graph, guard.release(), clip, label, has_audio);
        if (!chain) return std::unexpected(std::move(chain).error());
        guard.replace(*chain);
        properties = api.mlt_producer_properties(current());
    }
    // 13. Reverse play runs backwards from the anchor.
    if (clip.playback_rate < 0 && !clip.speed_curve) {
        const std::uint64_t anchor = 2 * std::uint64_t{clip.source_in} + clip.duration - 1;
        if (clip.source_in >= 2147483648U || anchor > UINT32_MAX) {
            return invalid_timeline("reverse clip source anchor overflows");
        }
        auto out = position(anchor);
        if (!out) return std::unexpected(std::move(out).error());
        if (auto s = set_property_int(api, properties, "out", *out); !s) return s;
    }
    // 14. The display orientation of oriented media.
    if (oriented != nullptr) {
        const std::uint64_t end = std::uint64_t{clip.source_in} + clip.duration;
        if (end > UINT32_MAX) return invalid_timeline("source orientation filter range overflows");
        FilterRequest orientation{"tavik.orientation",
                                  "source display orientation",
                                  {{"source_width", oriented->source_width},
                                   {"source_height", oriented->source_height},
                                   {"rotation", oriented->rotation_degrees},
                                   {"flip_horizontal", oriented->flip_horizontal ? 1 : 0}},
                                  {}};
        orientation.start = 0;
        orientation.length = static_cast<std::uint32_t>(end);
        if (auto s = attach_configured_filter(graph, current(), orientation); !s) return s;
    }
    // 15. Posterize Time turns the producer into a chain.
    const bool posterized = std::ranges::any_of(clip.video_filters, is_posterize_time);
    if (posterized) {
        auto chain = wrap_video_filter_stack(graph, guard.release(), clip.video_filters,
                                             clip.source_in, clip.duration, clip.input_color,
                                             nested_source, label);
        if (!chain) return std::unexpected(std::move(chain).error());
        guard.replace(*chain);
    }
    // 16-18. The cut on the playlist.
    auto in = position(clip.source_in);
    if (!in) return std::unexpected(std::move(in).error());
    auto out = position(std::uint64_t{clip.source_in} + clip.duration - 1);
    if (!out) return std::unexpected(std::move(out).error());
    if (media || nested_source) {
        const MltPosition length = api.mlt_producer_get_length(current());
        if (*out >= length) {
            return invalid_timeline("clip source out " + std::to_string(*out) +
                                    " exceeds producer length " + std::to_string(length));
        }
    }
    if (const int code = api.mlt_playlist_append_io(playlist, current(), *in, *out); code != 0) {
        return operation_failed("playlist_append_io", code);
    }

    // 19. Clip-level filters on the cut.
    const bool rgba = clip.source.is<cs::RgbaStill>() || clip.source.is<cs::RgbaAnimated>() ||
                      clip.source.is<cs::HostFrames>();
    const bool compositor_conditions =
        has_video && !rgba && !graph.output_linear && !graph.owned_compositor &&
        (!clip.transform || !owned_compositor::video_transform_requires_owned_compositor(*clip.transform));
    const bool crop_stage = has_video && clip.crop && (adjustment || compositor_conditions);
    const bool opacity_stage = has_video && !adjustment && compositor_conditions &&
                               (!near_one(clip.opacity) || clip.opacity_curve);
    const bool processing =
        has_video && !adjustment &&
        (opacity_stage || (!posterized && !clip.video_filters.empty()) ||
         (!nested_source && !posterized &&
          (graph.output_linear || !neutral_primaries_and_transfer(clip.input_color))));
    const bool audio = has_audio && (!near_one(clip.audio_gain) || clip.gain_curve ||
                                     !clip.audio_filters.empty() || !clip.audio_fades.empty());
    const bool retimed_audio =
        has_audio && (clip.speed_curve.has_value() || source_timing::speed_changed(clip));
    if (crop_stage || opacity_stage || processing || audio || retimed_audio) {
        MltProducer cut = api.mlt_playlist_get_clip(playlist, api.mlt_playlist_count(playlist) - 1);
        if (cut == nullptr) return service_failed("producer", "playlist cut", label);
        if (retimed_audio) {
            FilterRequest resample{"swresample", "retimed clip audio sample-rate normalization", {}, {}};
            resample.start = clip.source_in;
            resample.length = clip.duration;
            if (auto s = attach_configured_filter(graph, cut, resample); !s) return s;
        }
        // The effects run here only for clips whose processing needs them;
        // an adjustment layer's ran on its producer already.
        if (processing && !posterized) {
            const bool masked = clip.color_mask && !clip.color_mask->frames.empty() &&
                                clip.color_mask->graded_filter_count > 0;
            Status stack = masked ? attach_masked_video_filter_stack(graph, cut, clip, *clip.color_mask,
                                                                     clip.input_color, nested_source)
                                  : attach_video_filter_stack(graph, cut, clip.video_filters,
                                                              clip.source_in, clip.duration,
                                                              clip.input_color, nested_source);
            if (!stack) return stack;
        }
        if (crop_stage) {
            if (auto s = attach_crop_filter(graph, cut, *clip.crop, clip.source_in, clip.duration); !s) {
                return s;
            }
        }
        if (opacity_stage) {
            if (auto s = attach_opacity_filter(graph, cut, clip.opacity_curve, clip.source_in,
                                               clip.duration, clip.opacity);
                !s) {
                return s;
            }
        }
        if (has_audio && (!near_one(clip.audio_gain) || clip.gain_curve)) {
            if (auto s = attach_audio_gain_filter(graph, cut, clip.gain_curve, clip.source_in,
                                                  clip.duration, clip.audio_gain);
                !s) {
                return s;
            }
        }
        if (has_audio) {
            for (const AudioFilterSpec& filter : clip.audio_filters) {
                if (auto s = attach_audio_filter(graph, cut, filter, clip.source_in, clip.duration); !s) {
                    return s;
                }
            }
            for (const AudioFadeSpec& fade : clip.audio_fades) {
                if (auto s = attach_audio_fade_filter(graph, cut, fade, clip.source_in, clip.duration);
                    !s) {
                    return s;
                }
            }
        }
    }

    // 20. The graph owns what this clip created.
    if (owned) {
        MltProducer kept = guard.release();
        graph.producers.push_back(kept);
        if (cache_key) graph.producer_cache.emplace_back(*cache_key, kept);
    }
    if (nested) graph.nested.push_back(std::move(*nested));
    return {};
}

}  // namespace tavik::mlt::timeline
