#pragma once
// Timeline records for tests: random clip items of all six kinds, markers,
// tracks and sequences built on the shared generator, and fixed ids.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/types/clip/text_records_fixture.hpp"
#include "types/caption/document.hpp"
#include "types/clip/item.hpp"
#include "types/marker.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::types::clip::testing {

inline utils::Uuid id_of(const char* text) { return *utils::Uuid::parse(text); }

inline Transition make_transition(Gen& g) {
    Transition t{utils::Uuid::v4(), static_cast<TransitionType>(g.pick(26)), g.make<Time>(),
                 static_cast<TransitionAlign>(g.pick(3)), std::nullopt,
                 g.make<std::optional<double>>()};
    if (g.coin()) t.direction = static_cast<TransitionDirection>(g.pick(4));
    return t;
}

inline VideoEffect make_video_effect(Gen& g) {
    VideoEffect e = *VideoEffect::new_default(kVideoEffectKindNames[static_cast<std::size_t>(g.pick(36))]);
    e.enabled = g.coin();
    if (g.coin()) e.range = EffectTimeRange{g.make<Time>(), g.make<Time>()};
    g.make(e.animations);
    return e;
}
inline std::vector<VideoEffect> make_video_effects(Gen& g) {
    std::vector<VideoEffect> list(static_cast<std::size_t>(g.pick(3)));
    for (auto& e : list) e = make_video_effect(g);
    return list;
}

inline AudioEffect make_audio_effect(Gen& g) {
    AudioEffect e = *AudioEffect::new_default(audio_effect_kinds[static_cast<std::size_t>(g.pick(8))].name);
    e.enabled = g.coin();
    return e;
}

inline std::optional<std::string> maybe_text(Gen& g) {
    return g.coin() ? std::optional<std::string>(g.make<std::string>()) : std::nullopt;
}
inline std::optional<utils::Uuid> maybe_id(Gen& g) {
    return g.coin() ? std::optional<utils::Uuid>(utils::Uuid::v4()) : std::nullopt;
}

// Caption runs and documents made from their own constructors, with some
// optional parts set.
inline std::vector<caption::CaptionTextRun> make_runs(Gen& g) {
    std::vector<caption::CaptionTextRun> runs(static_cast<std::size_t>(g.pick(3)));
    std::uint32_t at = 0;
    for (auto& r : runs) {
        r.start_utf16 = at;
        r.length_utf16 = static_cast<std::uint32_t>(1 + g.pick(9));
        at += r.length_utf16;
        g.make(r.font_family), g.make(r.font_color), g.make(r.bold), g.make(r.italic);
        r.font_size = make_f32(g);
        r.letter_spacing = make_f32(g);
        if (g.coin()) r.scale_x = make_f32(g);
        if (g.coin()) r.outline_color = g.make<std::string>();
        if (g.coin()) r.karaoke = caption::CaptionKaraoke{caption::CaptionKaraokeMode::Sweep, make_f32(g), 0, 4, "#00FFFF"};
    }
    return runs;
}

inline caption::CaptionDocument make_document(Gen& g) {
    caption::CaptionDocument d = caption::CaptionDocument::create(g.make<std::string>());
    d.files.push_back(caption::CaptionFile::create("Second"));
    for (caption::CaptionFile& f : d.files) {
        f.layers.push_back(caption::CaptionLayer::create("Signs"));
        for (caption::CaptionLayer& l : f.layers) {
            l.visible = g.coin();
            for (int i = g.pick(3); i > 0; --i) {
                caption::CaptionCue c = caption::CaptionCue::create(g.make<Time>(), g.make<Time>(), g.make<std::string>());
                c.is_dialogue = g.coin();
                l.cues.push_back(std::move(c));
            }
        }
    }
    if (g.coin()) d.active_file_id = d.files[1].id;
    return d;
}

inline Clip make_media(Gen& g) {
    Clip c;
    c.id = utils::Uuid::v4();
    c.media_ref = utils::Uuid::v4();
    c.track_id = utils::Uuid::v4();
    g.make(c.timeline_in), g.make(c.timeline_out), g.make(c.source_in), g.make(c.source_out);
    g.make(c.audio_source_in), g.make(c.audio_source_out);
    g.make(c.speed);
    g.make(c.source_speed_points);
    g.make(c.reverse), g.make(c.opacity), g.make(c.spatial), g.make(c.audio_volume);
    g.make(c.audio_muted), g.make(c.is_enabled);
    c.linked_clip_id = maybe_id(g);
    g.make(c.is_linked);
    c.transition_in = maybe<Transition>(g, [&] { return make_transition(g); });
    c.transition_out = maybe<Transition>(g, [&] { return make_transition(g); });
    c.audio_crossfade_in = maybe<AudioCrossfade>(
        g, [&] { return AudioCrossfade{g.make<Time>(), static_cast<CrossfadeCurve>(g.pick(4))}; });
    c.audio_crossfade_out = maybe<AudioCrossfade>(
        g, [&] { return AudioCrossfade{g.make<Time>(), static_cast<CrossfadeCurve>(g.pick(4))}; });
    g.make(c.masks);
    g.make(c.color_ops);
    c.effects = make_video_effects(g);
    c.audio_effects.resize(static_cast<std::size_t>(g.pick(3)));
    for (auto& e : c.audio_effects) e = make_audio_effect(g);
    c.blend_mode = static_cast<BlendMode>(g.pick(26));
    g.make(c.freeze_frame);
    c.label_color = maybe_text(g);
    c.group_id = maybe_id(g);
    return c;
}

inline CaptionClip make_caption(Gen& g) {
    CaptionClip c;
    c.id = utils::Uuid::v4();
    c.track_id = utils::Uuid::v4();
    g.make(c.timeline_in), g.make(c.timeline_out), g.make(c.content);
    c.text_runs = make_runs(g);
    c.style_id = maybe_id(g);
    g.make(c.font_family);
    c.font_size = make_u32(g);
    g.make(c.font_color), g.make(c.bold), g.make(c.italic), g.make(c.underline),
        g.make(c.strikeout);
    c.typography_transform = {make_f32(g), make_f32(g), make_f32(g), make_f32(g)};
    c.text_align = static_cast<TextAlign>(g.pick(3));
    c.wrap_style = static_cast<CaptionWrapStyle>(g.pick(4));
    g.make(c.wrap_width_percent);
    c.ass_clip = maybe<caption::CaptionAssClip>(g, [&] {
        caption::CaptionAssClip clip;
        clip.shapes.push_back(caption::ClipRect{g.coin(), make_f32(g), make_f32(g), make_f32(g), make_f32(g)});
        clip.play_res_x = make_f32(g);
        clip.play_res_y = make_f32(g);
        return clip;
    });
    c.ass_origin = maybe<caption::CaptionAssOrigin>(
        g, [&] { return caption::CaptionAssOrigin{make_f32(g), make_f32(g), make_f32(g), make_f32(g)}; });
    c.vertical_anchor = make_f32(g);
    c.stroke = maybe<TextStroke>(g, [&] { return make_stroke(g); });
    c.extra_strokes = make_strokes(g);
    c.shadow = maybe<TextShadow>(g, [&] { return make_shadow(g); });
    c.background = maybe<TextBackground>(g, [&] { return make_background(g); });
    c.motion = maybe<TextMotion>(g, [&] { return make_motion(g); });
    g.make(c.position);
    c.group_id = maybe_id(g);
    g.make(c.box_width), g.make(c.box_height);
    return c;
}

// The members the nested, matte and adjustment kinds share.
template <class C>
C make_special(Gen& g) {
    C c;
    c.id = utils::Uuid::v4();
    c.track_id = utils::Uuid::v4();
    g.make(c.timeline_in), g.make(c.timeline_out), g.make(c.opacity);
    c.blend_mode = static_cast<BlendMode>(g.pick(26));
    c.label_color = maybe_text(g);
    c.group_id = maybe_id(g);
    return c;
}

inline NestedClip make_nested(Gen& g) {
    auto c = make_special<NestedClip>(g);
    c.sequence_ref = utils::Uuid::v4();
    g.make(c.spatial), g.make(c.color_ops);
    c.effects = make_video_effects(g);
    return c;
}

inline ColorMatteClip make_matte(Gen& g) {
    auto c = make_special<ColorMatteClip>(g);
    g.make(c.color), g.make(c.spatial);
    return c;
}

inline AdjustmentLayerClip make_adjustment(Gen& g) {
    auto c = make_special<AdjustmentLayerClip>(g);
    g.make(c.color_ops);
    c.effects = make_video_effects(g);
    return c;
}

inline ClipItem make_item(Gen& g, ClipKind kind) {
    switch (kind) {
        case ClipKind::Media: return make_media(g);
        case ClipKind::Text: return make_clip(g);
        case ClipKind::Caption: return make_caption(g);
        case ClipKind::ColorMatte: return make_matte(g);
        case ClipKind::Adjustment: return make_adjustment(g);
        case ClipKind::Nested: return make_nested(g);
    }
    return make_media(g);
}
inline ClipItem make_item(Gen& g) { return make_item(g, static_cast<ClipKind>(g.pick(6))); }

inline Marker make_marker(Gen& g) {
    Marker m;
    m.id = utils::Uuid::v4();
    g.make(m.time_secs), g.make(m.name), g.make(m.color);
    m.comment = maybe_text(g);
    g.make(m.duration_secs);
    return m;
}

inline Track make_track(Gen& g, int clips) {
    Track t;
    t.id = utils::Uuid::v4();
    g.make(t.name);
    t.track_type = static_cast<TrackType>(g.pick(4));
    for (int i = 0; i < clips; ++i) t.clips.push_back(make_item(g));
    g.make(t.is_locked), g.make(t.is_muted), g.make(t.is_visible), g.make(t.height);
    g.make(t.height_override);
    t.color = maybe_text(g);
    g.make(t.volume), g.make(t.pan), g.make(t.is_solo);
    t.automation_mode = static_cast<AutomationMode>(g.pick(5));
    if (g.coin()) t.sync_locked = g.coin();
    return t;
}

inline Sequence make_sequence(Gen& g, int tracks, int clips_per_track) {
    Sequence s;
    s.id = utils::Uuid::v4();
    g.make(s.name);
    s.width = make_u32(g);
    s.height = make_u32(g);
    g.make(s.fps);
    s.sample_rate = make_u32(g);
    s.pixel_aspect_ratio = make_f32(g);
    s.field_order = static_cast<FieldOrder>(g.pick(3));
    if (g.coin()) s.audio_time_units = g.coin();
    for (int i = 0; i < tracks; ++i) s.tracks.push_back(make_track(g, clips_per_track));
    for (int i = g.pick(4); i > 0; --i) s.markers.push_back(make_marker(g));
    for (int i = g.pick(3); i > 0; --i) s.caption_documents.push_back(make_document(g));
    if (!s.caption_documents.empty() && g.coin()) s.active_caption_document_id = s.caption_documents[0].id;
    if (g.coin()) s.color.tone_map = static_cast<ToneMapOp>(g.pick(5));
    g.make(s.master_volume);
    return s;
}

}  // namespace tavik::types::clip::testing
