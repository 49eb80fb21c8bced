#include "bridge/sidecar/clip_state.hpp"

#include <cmath>
#include <limits>

#include "bridge/sidecar/sidecar_support.hpp"
#include "bridge/to_ast_clip.hpp"
#include "taviklang/ast/time.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::bridge::sidecar::clip_state {

namespace clip = types::clip;
using types::Time;

namespace {

constexpr std::uint32_t kTicks = utils::exact_fraction::kTicksPerSecond;

Time reduced(const Time& t) { return Time::from_rational(t.num, t.den); }

bool same_value(const Time& a, const Time& b) { return reduced(a) == reduced(b); }

// The text carries times as exact rationals or frame counts, so a time that
// went through the text may come back on the 1/300300 s grid of seconds.
bool matches_stored(const Time& text_time, const Time& stored) {
    if (same_value(text_time, stored)) return true;
    const auto round_trip = taviklang::ast::Time::from_secs_f64(stored.to_seconds());
    const Time r = reduced(text_time);
    return r.num == round_trip.num && r.den == round_trip.den;
}

bool same_speed(const types::AnimatableValue<double>& text,
                const types::AnimatableValue<double>& stored) {
    if (const auto* a = std::get_if<types::Static<double>>(&text)) {
        const auto* b = std::get_if<types::Static<double>>(&stored);
        return b && a->value == b->value;
    }
    const auto& a = std::get<types::Animated<double>>(text).keyframes;
    const auto* b = std::get_if<types::Animated<double>>(&stored);
    if (!b || a.size() != b->keyframes.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& k = b->keyframes[i];
        if (a[i].value != k.value || a[i].easing != k.easing || !matches_stored(a[i].time, k.time)) {
            return false;
        }
    }
    return true;
}

bool has_wheel(const types::ColorOps& grade) {
    return grade.lift || grade.gamma || grade.gain || grade.offset;
}

void take_wheels(types::ColorOps& grade, const types::ColorOps& stored) {
    if (stored.lift) grade.lift = stored.lift;
    if (stored.gamma) grade.gamma = stored.gamma;
    if (stored.gain) grade.gain = stored.gain;
    if (stored.offset) grade.offset = stored.offset;
}

// An inner or outer stroke read from the text is kept; a centred or missing
// one takes the stored stroke, present or not.
template <class C>
void take_styling(C& c, const C& stored) {
    c.font_family = stored.font_family;
    c.underline = c.underline || stored.underline;
    c.strikeout = c.strikeout || stored.strikeout;
    if (!c.stroke || c.stroke->position == types::clip::StrokePosition::Center) {
        c.stroke = stored.stroke;
    }
}

bool length_explained(const clip::Clip& c) {
    return same_value(retimed_source_length(c), c.timeline_out - c.timeline_in);
}

// Whether the timeline text, read back, still describes the stored clip's
// source range and speed; then the stored timing is exact where the text's
// may have been rounded.
bool same_source(const clip::Clip& c, const clip::Clip& s) {
    return same_speed(c.speed, s.speed) && c.media_ref == s.media_ref && c.reverse == s.reverse &&
           c.freeze_frame == s.freeze_frame && matches_stored(c.source_in, s.source_in) &&
           matches_stored(c.source_out, s.source_out);
}

// Whether the text would write the two alike: then the text's transition is
// the stored one read back, and the stored one is the more precise (several
// model kinds share one written kind).
bool same_written_transition(const types::Transition& a, const types::Transition& b) {
    return transition_to_ast(a) == transition_to_ast(b);
}

void restore_media(clip::Clip& c, const clip::Clip& s, const clip::ClipItem* previous) {
    const bool timing_kept = !s.source_speed_points && (s.freeze_frame || length_explained(s));
    if (!timing_kept && same_source(c, s)) {
        c.timeline_out = c.timeline_in + reduced(s.timeline_out - s.timeline_in);
        c.source_in = s.source_in;
        c.source_out = s.source_out;
        c.speed = s.speed;
        c.source_speed_points = s.source_speed_points;
    }

    const auto* before = previous ? previous->get_if<clip::Clip>() : nullptr;
    if (!(before && same_value(before->timeline_out, c.timeline_in))) {
        c.transition_in = s.transition_in;
    }
    if (c.transition_out && s.transition_out) {
        if (same_written_transition(*c.transition_out, *s.transition_out)) {
            c.transition_out = s.transition_out;
        } else {
            c.transition_out->id = s.transition_out->id;
        }
    }
    c.audio_crossfade_in = s.audio_crossfade_in;
    c.audio_crossfade_out = s.audio_crossfade_out;
    c.masks = s.masks;
    c.color_ops.masks = s.color_ops.masks;
    take_wheels(c.color_ops, s.color_ops);
    c.label_color = s.label_color;
    c.group_id = s.group_id;
}

template <class C>
void restore_graded(C& c, const C& s) {
    c.color_ops.masks = s.color_ops.masks;
    take_wheels(c.color_ops, s.color_ops);
    c.label_color = s.label_color;
    c.group_id = s.group_id;
}

}  // namespace

Time retimed_source_length(const clip::Clip& c) {
    const Time length = reduced(c.source_out - c.source_in);
    const auto* speed = std::get_if<types::Static<double>>(&c.speed);
    if (!speed) return length;
    const double s = speed->value;
    if (!(s > 0) || !std::isfinite(s) || !(std::abs(s - 1.0) > kF64Epsilon)) return length;
    const double ticks = length.to_seconds() / s * static_cast<double>(kTicks);
    return Time::from_rational(utils::exact_fraction::round_saturating(ticks), kTicks);
}

bool needs_clip_state(const clip::ClipItem& item) {
    if (const auto* c = item.get_if<clip::Clip>()) {
        return c->transition_in || c->transition_out || c->audio_crossfade_in ||
               c->audio_crossfade_out || !c->masks.empty() || c->label_color || c->group_id ||
               c->source_speed_points || (!c->freeze_frame && !length_explained(*c)) ||
               !c->color_ops.masks.empty() || has_wheel(c->color_ops);
    }
    if (item.get_if<clip::TextClip>() || item.get_if<clip::CaptionClip>()) return true;
    if (const auto* m = item.get_if<clip::ColorMatteClip>()) return m->label_color || m->group_id;
    const auto graded = [](const auto& g) {
        return g.label_color || g.group_id || !g.color_ops.masks.empty() || has_wheel(g.color_ops);
    };
    if (const auto* a = item.get_if<clip::AdjustmentLayerClip>()) return graded(*a);
    if (const auto* n = item.get_if<clip::NestedClip>()) return graded(*n);
    return false;
}

void restore(clip::ClipItem& item, const clip::ClipItem& stored, const clip::ClipItem* previous) {
    if (item.kind() != stored.kind()) return;
    if (auto* c = item.get_if<clip::Clip>()) {
        restore_media(*c, *stored.get_if<clip::Clip>(), previous);
    } else if (auto* t = item.get_if<clip::TextClip>()) {
        const auto& s = *stored.get_if<clip::TextClip>();
        take_styling(*t, s);
        t->line_height = s.line_height;
        t->letter_spacing = s.letter_spacing;
        if (!t->font_weight) t->font_weight = s.font_weight;
        t->layers = s.layers;
        t->responsive_pins = s.responsive_pins;
        t->group_id = s.group_id;
        t->box_width = s.box_width;
        t->box_height = s.box_height;
    } else if (auto* k = item.get_if<clip::CaptionClip>()) {
        const auto& s = *stored.get_if<clip::CaptionClip>();
        k->text_runs = s.text_runs;
        k->style_id = s.style_id;
        take_styling(*k, s);
        k->typography_transform = s.typography_transform;
        k->wrap_style = s.wrap_style;
        k->wrap_width_percent = s.wrap_width_percent;
        k->ass_clip = s.ass_clip;
        k->ass_origin = s.ass_origin;
        k->vertical_anchor = s.vertical_anchor;
        // The caption's text item writes neither: without these a save drops them.
        k->extra_strokes = s.extra_strokes;
        k->motion = s.motion;
        k->group_id = s.group_id;
        k->box_width = s.box_width;
        k->box_height = s.box_height;
    } else if (auto* m = item.get_if<clip::ColorMatteClip>()) {
        const auto& s = *stored.get_if<clip::ColorMatteClip>();
        m->label_color = s.label_color;
        m->group_id = s.group_id;
    } else if (auto* a = item.get_if<clip::AdjustmentLayerClip>()) {
        restore_graded(*a, *stored.get_if<clip::AdjustmentLayerClip>());
    } else if (auto* n = item.get_if<clip::NestedClip>()) {
        restore_graded(*n, *stored.get_if<clip::NestedClip>());
    }
}

}  // namespace tavik::bridge::sidecar::clip_state
