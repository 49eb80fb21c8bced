#pragma once
// Hand-made tracks for the transition tests: editor clips beside the clip
// ClipSpecs they compiled to, at 30 frames per second, with a media pool whose
// items last a known number of frames.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mlt_engine/compiler/render_context.hpp"
#include "mlt_engine/compiler/track_transitions.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/time.hpp"
#include "types/transition.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler::testing {

namespace tl = mlt::timeline;

inline utils::Uuid test_id(const std::string& name) { return utils::Uuid::v5(utils::kUuidNamespaceDns, name); }

// `frames` frames at 30 fps.
inline types::Time frames_time(std::int64_t frames) { return types::Time::from_rational(frames, 30); }

inline types::Transition transition(types::TransitionType type, std::int64_t frames,
                                    types::TransitionAlign alignment = types::TransitionAlign::Center) {
    types::Transition t;
    t.id = test_id("transition-" + std::to_string(static_cast<int>(type)) + "-" + std::to_string(frames));
    t.transition_type = type;
    t.duration = frames_time(frames);
    t.alignment = alignment;
    return t;
}

inline types::AudioCrossfade crossfade(std::int64_t frames,
                                       types::CrossfadeCurve curve = types::CrossfadeCurve::Linear) {
    return {frames_time(frames), curve};
}

inline RenderContext render_at_30() {
    RenderContext render;
    render.frame_rate_num = 30;
    render.frame_rate_den = 1;
    render.sample_rate = 48000;
    render.sequence_width = 1920;
    render.sequence_height = 1080;
    render.profile_width = 1920;
    render.profile_height = 1080;
    return render;
}

inline tl::SequenceProfile profile_1080p30() {
    tl::SequenceProfile p;
    p.width = 1920;
    p.height = 1080;
    p.frame_rate_num = 30;
    p.frame_rate_den = 1;
    p.sample_aspect_num = 1;
    p.sample_aspect_den = 1;
    p.display_aspect_num = 16;
    p.display_aspect_den = 9;
    p.colorspace = 709;
    return p;
}

// A track under construction: each clip added gets an editor clip (the
// origin), a media item of `media_frames` frames and the compiled ClipSpec.
class TrackFixture {
public:
    explicit TrackFixture(tl::TrackKind kind = tl::TrackKind::VideoOnly) : kind_(kind) {}

    // A media clip on the timeline at `start` for `length` frames, playing
    // its media from `source_in`.
    types::clip::Clip& add(const std::string& name, std::uint32_t start, std::uint32_t length,
                           std::uint32_t source_in, std::uint32_t media_frames) {
        types::MediaItem& item = media_items_.emplace_back();
        item.id = test_id("media-" + name);
        item.file_path = "/media/" + name + ".mov";
        item.media_info.duration = media_frames / 30.0;
        types::clip::Clip& clip = editor_.emplace_back();
        clip.id = test_id("clip-" + name);
        clip.media_ref = item.id;
        clip.timeline_in = frames_time(start);
        clip.timeline_out = frames_time(std::int64_t{start} + length);
        clip.source_in = frames_time(source_in);
        clip.source_out = frames_time(std::int64_t{source_in} + length);
        tl::ClipSpec& spec = specs_.emplace_back();
        spec.source = tl::clip_source::MediaFile{item.file_path};
        spec.timeline_start = start;
        spec.duration = length;
        spec.source_in = source_in;
        origin_.push_back(&clip);
        return clip;
    }

    // A clip without an editor media clip (a colour matte, say).
    tl::ClipSpec& add_other(std::uint32_t start, std::uint32_t length) {
        tl::ClipSpec& spec = specs_.emplace_back();
        spec.source = tl::clip_source::Color{"#000000"};
        spec.timeline_start = start;
        spec.duration = length;
        origin_.push_back(nullptr);
        return spec;
    }

    tl::ClipSpec& spec(std::size_t i) { return specs_[i]; }
    types::clip::Clip& editor(std::size_t i) { return *const_cast<types::clip::Clip*>(origin_[i]); }
    types::MediaItem& media_item(std::size_t i) { return media_items_[i]; }

    CompileResult<std::vector<tl::TrackTransitionSpec>> compile() {
        media_.clear();
        for (const types::MediaItem& item : media_items_) media_[item.id] = &item;
        return compile_track_transitions(kind_, origin_, specs_, media_, render_, profile_);
    }

    std::vector<tl::ClipSpec>& specs() { return specs_; }

    // The compiled track alone in a timeline, as the graph builder gets it.
    tl::TimelineSpec timeline(std::vector<tl::TrackTransitionSpec> transitions) const {
        tl::TrackSpec track;
        track.kind = kind_;
        track.clips = specs_;
        track.transitions = std::move(transitions);
        tl::TimelineSpec spec;
        spec.tracks.push_back(std::move(track));
        spec.profile = profile_;
        spec.audio_sample_rate = render_.sample_rate;
        return spec;
    }

private:
    tl::TrackKind kind_;
    std::deque<types::MediaItem> media_items_;
    std::deque<types::clip::Clip> editor_;
    std::vector<const types::clip::Clip*> origin_;
    std::vector<tl::ClipSpec> specs_;
    MediaMap media_;
    RenderContext render_ = render_at_30();
    tl::SequenceProfile profile_ = profile_1080p30();
};

}  // namespace tavik::mlt_engine::compiler::testing
