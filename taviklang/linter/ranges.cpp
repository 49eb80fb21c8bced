// Values outside the ranges the render path accepts, retime, reverse and
// transition settings it does not honour, and the two units of a length.
#include <array>
#include <cfloat>
#include <cmath>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

using ast::ClipNode;

const double* static_of(const std::optional<ast::AnimatableValue<double>>& v) {
    return v ? v->static_value() : nullptr;
}
const ast::KeyframeTrack<double>* keyframes_of(const std::optional<ast::AnimatableValue<double>>& v) {
    return v ? v->track() : nullptr;
}
// The first keyframe whose value makes `bad` hold.
template <class Bad>
const ast::Keyframe<double>* first_keyframe(const std::optional<ast::AnimatableValue<double>>& v, Bad bad) {
    if (const auto* track = keyframes_of(v)) {
        for (const auto& k : track->keyframes) {
            if (bad(k.value)) return &k;
        }
    }
    return nullptr;
}

// ---- effects -----------------------------------------------------------------

struct EffectSubject {
    const ast::Effect& effect;
    std::string_view asset;
};

template <class Ops>
const Ops* ops(const EffectSubject& s) {
    return std::get_if<Ops>(&s.effect.ops);
}

constexpr Rule<EffectSubject> kEffectRules[] = {
    {"grain", Severity::Warning, "Clip @{}: grain amount {} is outside 0.0\u20131.0 range",
     [](const EffectSubject& s, Hits& h) {
         if (const auto* o = ops<ast::GrainOps>(s); o && o->amount && (*o->amount < 0 || *o->amount > 1)) {
             h.add(s.asset, *o->amount);
         }
     }},
    {"glow", Severity::Warning, "Clip @{}: glow intensity {} is outside 0.0\u20131.0 range",
     [](const EffectSubject& s, Hits& h) {
         if (const auto* o = ops<ast::GlowOps>(s); o && o->intensity && (*o->intensity < 0 || *o->intensity > 1)) {
             h.add(s.asset, *o->intensity);
         }
     }},
    {"distortion", Severity::Warning, "Clip @{}: distortion amount {} is negative",
     [](const EffectSubject& s, Hits& h) {
         if (const auto* o = ops<ast::DistortionOps>(s); o && o->amount && *o->amount < 0) h.add(s.asset, *o->amount);
     }},
    {"echo count", Severity::Warning, "Clip @{}: echo count must be > 0",
     [](const EffectSubject& s, Hits& h) {
         if (const auto* o = ops<ast::EchoOps>(s); o && o->count && *o->count == 0) h.add(s.asset);
     }},
    {"echo decay", Severity::Warning, "Clip @{}: echo decay {} is outside 0.0\u20131.0 range",
     [](const EffectSubject& s, Hits& h) {
         if (const auto* o = ops<ast::EchoOps>(s); o && o->decay && (*o->decay < 0 || *o->decay > 1)) {
             h.add(s.asset, *o->decay);
         }
     }},
};

// ---- clip values -------------------------------------------------------------

constexpr Rule<ClipNode> kOpacityRules[] = {
    {"static opacity", Severity::Warning, "Clip @{}: opacity {} is outside 0.0\u20131.0 range",
     [](const ClipNode& c, Hits& h) {
         if (const double* v = static_of(c.opacity); v && !within(*v, 0, 1)) h.add(c.asset, *v);
     }},
    {"keyframed opacity", Severity::Warning, "Clip @{}: opacity keyframe value {} is outside 0.0\u20131.0 range",
     [](const ClipNode& c, Hits& h) {
         if (const auto* track = keyframes_of(c.opacity)) {
             for (const auto& k : track->keyframes) {
                 if (k.value < 0 || k.value > 1) h.add(c.asset, k.value);
             }
         }
     }},
};

constexpr Rule<ClipNode> kTransitionAlignRules[] = {
    {"transition align", Severity::Warning,
     "transition align '{}' is not yet supported in codegen, will behave as 'start'",
     [](const ClipNode& c, Hits& h) {
         if (c.transition->align != ast::TransitionAlign::Start) h.add(ast::name(c.transition->align));
     }},
};
constexpr Rule<ClipNode> kTransitionFeatherRules[] = {
    {"transition feather", Severity::Warning, "transition feather {} is outside the valid range 0.0..1.0",
     [](const ClipNode& c, Hits& h) {
         if (const auto& f = c.transition->softness; f && !within(*f, 0, 1)) h.add(*f);
     }},
};
constexpr Rule<ClipNode> kTransitionDirectionRules[] = {
    {"transition direction", Severity::Warning,
     "transition type '{}' does not support direction \u2014 it will be ignored",
     [](const ClipNode& c, Hits& h) {
         using T = ast::TransitionType;
         const T type = c.transition->transition_type;
         const bool directional = type == T::Wipe || type == T::Slide || type == T::Push || type == T::Cover ||
                                  type == T::Reveal || type == T::Squeeze;
         if (c.transition->direction && !directional) h.add(ast::name(type));
     }},
};

bool reversed(const ClipNode& c) { return c.reverse.value_or(false); }
double trimmed_length(const ClipNode& c) { return seconds(*c.out) - seconds(*c.in); }

constexpr Rule<ClipNode> kReverseRules[] = {
    {"reverse without trim", Severity::Warning,
     "Clip @{}: reverse without in/out may cause high memory usage on long clips",
     [](const ClipNode& c, Hits& h) {
         if (reversed(c) && !c.in && !c.out) h.add(c.asset);
     }},
    {"long reverse", Severity::Error,
     "Clip @{}: reverse segment is {:.0}s (>60s) \u2014 consider splitting into shorter chunks",
     [](const ClipNode& c, Hits& h) {
         if (reversed(c) && c.in && c.out && trimmed_length(c) > 60) h.add(c.asset, trimmed_length(c));
     }},
    {"reverse over ten seconds", Severity::Warning,
     "Clip @{}: reverse segment is {:.0}s (>10s) \u2014 may use significant memory",
     [](const ClipNode& c, Hits& h) {
         if (!reversed(c) || !c.in || !c.out) return;
         const double d = trimmed_length(c);
         if (d > 10 && d <= 60) h.add(c.asset, d);
     }},
};

constexpr Rule<ClipNode> kRetimeWithoutSpeedRules[] = {
    {"retime without speed", Severity::Warning, "Clip @{}: retime without speed change (intentional for motion blur?)",
     [](const ClipNode& c, Hits& h) {
         if (!c.retime) return;
         const double* s = static_of(c.speed);
         if (!c.speed || (s && std::abs(*s - 1.0) <= DBL_EPSILON)) h.add(c.asset);
     }},
};
constexpr Rule<ClipNode> kRetimeAnimatedSpeedRules[] = {
    {"retime with animated speed", Severity::Warning,
     "Clip @{}: animated speed with retime may produce artifacts (minterpolate expects constant frame rate)",
     [](const ClipNode& c, Hits& h) {
         if (keyframes_of(c.speed) && c.retime &&
             (*c.retime == ast::RetimeMethod::Blend || *c.retime == ast::RetimeMethod::OpticalFlow)) {
             h.add(c.asset);
         }
     }},
};
constexpr Rule<ClipNode> kOpticalFlowRules[] = {
    {"long optical flow", Severity::Warning, "Clip @{}: optical_flow retime on {:.0}s clip may be very slow",
     [](const ClipNode& c, Hits& h) {
         if (c.retime == ast::RetimeMethod::OpticalFlow && c.in && c.out && trimmed_length(c) > 30) {
             h.add(c.asset, trimmed_length(c));
         }
     }},
};

template <std::size_t N>
void for_top_level_clips(const ast::TavikFile& file, const Rule<ClipNode> (&rules)[N], Diagnostics& out,
                         bool only_with_transition = false) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (only_with_transition && !clip.transition) return;
        apply_rules(rules, clip, out);
    });
}

// ---- audio -------------------------------------------------------------------

bool not_positive(double v) { return v <= 0; }
bool negative(double v) { return v < 0; }
bool beyond_unit(double v) { return std::abs(v) > 1; }

const std::optional<ast::AnimatableValue<double>>& audio_member(
    const ClipNode& c, std::optional<ast::AnimatableValue<double>> ast::AudioOps::*member) {
    static const std::optional<ast::AnimatableValue<double>> kNone;
    return c.audio ? (*c.audio).*member : kNone;
}

constexpr Rule<ClipNode> kAudioRules[] = {
    {"static pitch", Severity::Error, "Clip @{}: pitch must be > 0 (got {})",
     [](const ClipNode& c, Hits& h) {
         if (const double* v = static_of(audio_member(c, &ast::AudioOps::pitch)); v && not_positive(*v)) h.add(c.asset, *v);
     }},
    {"keyframed pitch", Severity::Error, "Clip @{}: pitch keyframe must be > 0, got {}",
     [](const ClipNode& c, Hits& h) {
         if (const auto* k = first_keyframe(audio_member(c, &ast::AudioOps::pitch), not_positive)) h.add(c.asset, k->value);
     }},
    {"static volume", Severity::Warning, "Clip @{}: volume is negative ({}), use 0 for silence",
     [](const ClipNode& c, Hits& h) {
         if (const double* v = static_of(audio_member(c, &ast::AudioOps::volume)); v && negative(*v)) h.add(c.asset, *v);
     }},
    {"keyframed volume", Severity::Warning, "Clip @{}: volume keyframe value is negative ({}), use 0 for silence",
     [](const ClipNode& c, Hits& h) {
         if (const auto* k = first_keyframe(audio_member(c, &ast::AudioOps::volume), negative)) h.add(c.asset, k->value);
     }},
    {"static pan", Severity::Warning, "Clip @{}: pan {} is outside -1.0..1.0 range",
     [](const ClipNode& c, Hits& h) {
         if (const double* v = static_of(audio_member(c, &ast::AudioOps::pan)); v && beyond_unit(*v)) h.add(c.asset, *v);
     }},
    {"keyframed pan", Severity::Warning, "Clip @{}: pan keyframe value {} is outside -1.0..1.0 range",
     [](const ClipNode& c, Hits& h) {
         if (const auto* k = first_keyframe(audio_member(c, &ast::AudioOps::pan), beyond_unit)) h.add(c.asset, k->value);
     }},
};

// ---- units -------------------------------------------------------------------

using Unit = ast::DimensionValue::Unit;
constexpr Unit kPercent = Unit::Percent;

// The units of every length inside one value, in member order.
struct Units {
    std::array<Unit, 4> units{};
    std::size_t count = 0;
    friend bool operator==(const Units& a, const Units& b) {
        return a.count == b.count && std::equal(a.units.begin(), a.units.begin() + a.count, b.units.begin());
    }
    bool any_percent() const { return std::find(units.begin(), units.begin() + count, kPercent) != units.begin() + count; }
    bool all_percent() const { return std::all_of(units.begin(), units.begin() + count, [](Unit u) { return u == kPercent; }); }
};
Units units_of(const ast::DimensionValue& v) { return {{v.unit}, 1}; }
Units units_of(const ast::Position& v) { return {{v.x.unit, v.y.unit}, 2}; }
Units units_of(const ast::Scale& v) { return {{v.width.unit, v.height.unit}, 2}; }
Units units_of(const ast::CropRect& v) { return {{v.x.unit, v.y.unit, v.width.unit, v.height.unit}, 4}; }

template <class T>
bool static_uses_percent(const std::optional<ast::AnimatableValue<T>>& v) {
    const T* fixed = v ? v->static_value() : nullptr;
    return fixed && units_of(*fixed).any_percent();
}
template <class T>
bool any_keyframe_uses_percent(const std::optional<ast::AnimatableValue<T>>& v) {
    const auto* track = v ? v->track() : nullptr;
    if (!track) return false;
    return std::any_of(track->keyframes.begin(), track->keyframes.end(),
                       [](const auto& k) { return units_of(k.value).any_percent(); });
}
template <class T>
bool mixes_units(const std::optional<ast::AnimatableValue<T>>& v) {
    const auto* track = v ? v->track() : nullptr;
    if (!track || track->keyframes.size() < 2) return false;
    const Units first = units_of(track->keyframes.front().value);
    return std::any_of(track->keyframes.begin() + 1, track->keyframes.end(),
                       [&](const auto& k) { return !(units_of(k.value) == first); });
}

bool canvas_defined(const ast::TavikFile& file) {
    return file.project && file.project->width && file.project->height;
}

bool clip_uses_percent(const ClipNode& c) {
    if (!c.spatial) return false;
    const ast::SpatialOps& s = *c.spatial;
    return static_uses_percent(s.crop) || any_keyframe_uses_percent(s.crop) || static_uses_percent(s.scale) ||
           any_keyframe_uses_percent(s.scale) || static_uses_percent(s.position);
}

constexpr std::string_view kMixedUnits = "{}: {} keyframes mix px and % units, interpolation results may be unexpected";

}  // namespace

void check_effect_ranges(const ast::TavikFile& file, Diagnostics& out) {
    for_each_clip_of_all(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        for (const ast::Effect& effect : clip.effects) apply_rules(kEffectRules, EffectSubject{effect, clip.asset}, out);
    });
}

void check_opacity_range(const ast::TavikFile& file, Diagnostics& out) { for_top_level_clips(file, kOpacityRules, out); }
void check_transition_align(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kTransitionAlignRules, out, true);
}
void check_transition_feather(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kTransitionFeatherRules, out, true);
}
void check_transition_direction(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kTransitionDirectionRules, out, true);
}
void check_reverse_without_trim(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kReverseRules, out);
}
void check_retime_without_speed(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kRetimeWithoutSpeedRules, out);
}
void check_retime_animated_speed(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kRetimeAnimatedSpeedRules, out);
}
void check_retime_optical_flow_performance(const ast::TavikFile& file, Diagnostics& out) {
    for_top_level_clips(file, kOpticalFlowRules, out);
}

void check_audio_ranges_in_items(const std::vector<ast::TrackItem>& items, Diagnostics& out) {
    for (const ast::TrackItem& item : items) {
        if (const auto* clip = std::get_if<ClipNode>(&item.item)) apply_rules(kAudioRules, *clip, out);
    }
}

void check_percent_without_project(const ast::TavikFile& file, Diagnostics& out) {
    if (canvas_defined(file)) return;
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (clip_uses_percent(clip)) {
            out.push_back({std::nullopt,
                           message("Clip @{} uses percentage dimensions without a project block defining resolution",
                                   {clip.asset}),
                           Severity::Warning});
        }
    });
    for (const ast::CaptionBlock& caption : file.captions) {
        const auto in_percent = [](const std::optional<ast::DimensionValue>& v) { return v && v->unit == kPercent; };
        if (in_percent(caption.position_x) || in_percent(caption.position_y) || in_percent(caption.width) ||
            in_percent(caption.height)) {
            out.push_back({std::nullopt,
                           "Caption uses percentage dimensions without a project block defining resolution",
                           Severity::Warning});
        }
    }
}

void check_spatial_transform(const ast::TavikFile& file, Diagnostics& out) {
    const bool canvas = canvas_defined(file);
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (!clip.spatial) return;
        const ast::SpatialOps& s = *clip.spatial;
        if (!canvas && s.position) {
            out.push_back({std::nullopt,
                           message("Clip @{}: position requires project { width / height } to define the canvas size",
                                   {clip.asset}),
                           Severity::Warning});
        }
        const ast::Position* anchor = s.anchor ? s.anchor->static_value() : nullptr;
        const ast::Scale* scale = s.scale ? s.scale->static_value() : nullptr;
        if (anchor && scale && !units_of(*scale).all_percent()) {
            out.push_back({std::nullopt,
                           message("Clip @{}: anchor + pixel-unit scale \u2014 anchor compensation requires percent "
                                   "scale (e.g., width: 50%)",
                                   {clip.asset}),
                           Severity::Info});
        }
    });
}

void check_animated_mixed_units(const ast::TavikFile& file, Diagnostics& out) {
    auto report = [&](std::string_view label, std::string_view property) {
        out.push_back({std::nullopt, message(kMixedUnits, {label, property}), Severity::Warning});
    };
    for_each_track_of_all(file, [&](const ast::TrackBlock& track) {
        for (const ast::TrackItem& item : track.items) {
            if (const auto* clip = std::get_if<ClipNode>(&item.item)) {
                const std::string label = "Clip @" + clip->asset;
                if (clip->spatial) {
                    const ast::SpatialOps& s = *clip->spatial;
                    if (mixes_units(s.scale)) report(label, "scale");
                    if (mixes_units(s.position)) report(label, "position");
                    if (mixes_units(s.crop)) report(label, "crop");
                    if (mixes_units(s.anchor)) report(label + " anchor", "position");
                }
                for (std::size_t i = 0; i < clip->masks.size(); ++i) {
                    const ast::MaskNode& mask = clip->masks[i];
                    const std::string mask_label = label + " mask[" + std::to_string(i) + "]";
                    if (mixes_units(mask.x)) report(mask_label, "x");
                    if (mixes_units(mask.y)) report(mask_label, "y");
                    if (mixes_units(mask.width)) report(mask_label, "width");
                    if (mixes_units(mask.height)) report(mask_label, "height");
                }
            } else if (const auto* text = std::get_if<ast::TextNode>(&item.item)) {
                if (mixes_units(text->position)) report("Text overlay", "position");
            } else if (const auto* shape = std::get_if<ast::ShapeNode>(&item.item)) {
                const std::string label = "Shape " + std::string(ast::name(shape->shape_type));
                if (mixes_units(shape->position)) report(label, "position");
                if (mixes_units(shape->width)) report(label, "width");
                if (mixes_units(shape->height)) report(label, "height");
            }
        }
    });
}

}  // namespace taviklang::linter
