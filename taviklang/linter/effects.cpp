// Masks, stabilisation, effect order, clips placed on the timeline, and
// keyframed values the render path samples only once.
#include <algorithm>
#include <unordered_set>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

struct MaskSubject {
    const ast::MaskNode& mask;
    std::string_view asset;
    const std::unordered_set<std::string_view>& asset_names;
};

bool opacity_out_of_range(double v) { return v < 0 || v > 1; }

constexpr Rule<MaskSubject> kMaskRules[] = {
    {"static feather", Severity::Warning, "Clip @{}: mask feather value {} is negative, should be >= 0",
     [](const MaskSubject& s, Hits& h) {
         if (const double* f = s.mask.feather ? s.mask.feather->static_value() : nullptr; f && *f < 0) {
             h.add(s.asset, *f);
         }
     }},
    {"keyframed feather", Severity::Warning, "Clip @{}: mask feather keyframe value {} is negative, should be >= 0",
     [](const MaskSubject& s, Hits& h) {
         if (const auto* track = s.mask.feather ? s.mask.feather->track() : nullptr) {
             for (const auto& k : track->keyframes) {
                 if (k.value < 0) h.add(s.asset, k.value);
             }
         }
     }},
    {"path points", Severity::Warning, "Clip @{}: mask path has {} points, need at least 3 to form a shape",
     [](const MaskSubject& s, Hits& h) {
         if (const auto* path = std::get_if<ast::MaskShape::Path>(&s.mask.shape.value); path && path->size() <= 2) {
             h.add(s.asset, path->size());
         }
     }},
    {"source asset", Severity::Error, "Clip @{}: mask source @{} references undefined asset",
     [](const MaskSubject& s, Hits& h) {
         if (const auto* source = std::get_if<ast::MaskShape::Source>(&s.mask.shape.value);
             source && !s.asset_names.contains(source->asset)) {
             h.add(s.asset, source->asset);
         }
     }},
    {"static opacity", Severity::Warning,
     "Clip @{}: mask opacity {} is out of range 0.0\u20131.0 (if migrating from 0\u2013100 scale, divide by 100: "
     "e.g. 75 \u2192 0.75)",
     [](const MaskSubject& s, Hits& h) {
         if (const double* o = s.mask.opacity ? s.mask.opacity->static_value() : nullptr;
             o && opacity_out_of_range(*o)) {
             h.add(s.asset, *o);
         }
     }},
    {"keyframed opacity", Severity::Warning,
     "Clip @{}: mask opacity keyframe value {} is out of range 0.0\u20131.0 (if migrating from 0\u2013100 scale, "
     "divide by 100: e.g. 75 \u2192 0.75)",
     [](const MaskSubject& s, Hits& h) {
         if (const auto* track = s.mask.opacity ? s.mask.opacity->track() : nullptr) {
             const auto first = std::find_if(track->keyframes.begin(), track->keyframes.end(),
                                             [](const auto& k) { return opacity_out_of_range(k.value); });
             if (first != track->keyframes.end()) h.add(s.asset, first->value);
         }
     }},
};

using ast::ClipNode;

const ast::AnimatableValue<double>* colour_value(const ClipNode& c, std::optional<ast::AnimatableValue<double>> ast::ColorOps::*member) {
    return c.color && (*c.color.*member) ? &*(*c.color.*member) : nullptr;
}
const ast::AnimatableValue<double>* audio_value(const ClipNode& c, std::optional<ast::AnimatableValue<double>> ast::AudioOps::*member) {
    return c.audio && (*c.audio.*member) ? &*(*c.audio.*member) : nullptr;
}

struct KeyframedProperty {
    std::string_view name;
    std::optional<ast::AnimatableValue<double>> ast::ColorOps::*colour;
    std::optional<ast::AnimatableValue<double>> ast::AudioOps::*audio;
};
constexpr KeyframedProperty kColourProperties[] = {
    {"brightness", &ast::ColorOps::brightness, nullptr},   {"contrast", &ast::ColorOps::contrast, nullptr},
    {"saturation", &ast::ColorOps::saturation, nullptr},   {"temperature", &ast::ColorOps::temperature, nullptr},
    {"tint", &ast::ColorOps::tint, nullptr},               {"exposure", &ast::ColorOps::exposure, nullptr},
};
constexpr KeyframedProperty kAudioProperties[] = {
    {"pan", nullptr, &ast::AudioOps::pan},
    {"pitch", nullptr, &ast::AudioOps::pitch},
};

constexpr Rule<ClipNode> kCodegenRules[] = {
    {"keyframed colour value", Severity::Info,
     "Clip @{}: color {} has keyframes, but current codegen uses only the first keyframe value",
     [](const ClipNode& c, Hits& h) {
         for (const KeyframedProperty& p : kColourProperties) {
             if (const auto* v = colour_value(c, p.colour); v && !v->is_static()) h.add(c.asset, p.name);
         }
     }},
    {"keyframed audio value", Severity::Info,
     "Clip @{}: audio {} has keyframes, but current codegen uses only the first keyframe value",
     [](const ClipNode& c, Hits& h) {
         for (const KeyframedProperty& p : kAudioProperties) {
             if (const auto* v = audio_value(c, p.audio); v && !v->is_static()) h.add(c.asset, p.name);
         }
     }},
};

bool is_blur(const ast::Effect& e) { return std::holds_alternative<ast::BlurOps>(e.ops); }
bool is_sharpen(const ast::Effect& e) { return std::holds_alternative<ast::SharpenOps>(e.ops); }
bool is_denoise(const ast::Effect& e) { return std::holds_alternative<ast::DenoiseOps>(e.ops); }

}  // namespace

void check_mask_list(const std::vector<ast::MaskNode>& masks, std::string_view clip_asset,
                     const std::vector<ast::AssetBlock>& assets, Diagnostics& out) {
    if (masks.empty()) return;
    std::unordered_set<std::string_view> names;
    for (const ast::AssetBlock& asset : assets) names.insert(asset.name);
    for (const ast::MaskNode& mask : masks) apply_rules(kMaskRules, MaskSubject{mask, clip_asset, names}, out, mask.span);
}

void check_stabilize(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (clip.stabilize && clip.speed) {
            out.push_back({std::nullopt,
                           message("Clip @{}: stabilize with speed is not recommended (stabilization may produce "
                                   "artifacts with speed changes)",
                                   {clip.asset}),
                           Severity::Warning});
        }
    });
}

void check_effect_order(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (clip.effects.size() <= 1) return;
        // Two passes, each: once `first` has been seen, every later `then`.
        struct Pass {
            bool (*first)(const ast::Effect&);
            bool (*then)(const ast::Effect&);
            std::string_view message;
        };
        static constexpr Pass kPasses[] = {
            {is_sharpen, is_denoise,
             "Clip @{}: denoise after sharpen \u2014 sharpening amplifies noise, consider reordering"},
            {is_blur, is_sharpen,
             "Clip @{}: sharpen after blur \u2014 sharpening a blurred image may produce artifacts"},
        };
        for (const Pass& pass : kPasses) {
            bool seen = false;
            for (const ast::Effect& effect : clip.effects) {
                if (seen && pass.then(effect)) {
                    out.push_back({clip.span, message(pass.message, {clip.asset}), Severity::Warning});
                }
                if (pass.first(effect)) seen = true;
            }
        }
    });
}

void check_timeline_coordinates(const ast::TavikFile& file, Diagnostics& out) {
    struct Placed {
        double start;
        double end;
        const ClipNode* clip;
    };
    std::vector<Placed> placed;
    for (const ast::TrackBlock& track : file.tracks) {
        placed.clear();
        for (const ast::TrackItem& item : track.items) {
            const auto* clip = std::get_if<ClipNode>(&item.item);
            if (!clip || !clip->timeline_in) continue;
            const double t = seconds(*clip->timeline_in);
            if (t < 0) {
                out.push_back({clip->span,
                               message("Track '{}': clip @{} has negative timeline_in ({:.2}s)",
                                       {track_label(track), clip->asset, t}),
                               Severity::Warning});
            }
            if (clip->in && clip->out) {
                const double length = seconds(*clip->out) - seconds(*clip->in);
                if (length > 0) placed.push_back({t, t + length, clip});
            }
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });
        for (std::size_t k = 0; k + 1 < placed.size(); ++k) {
            if (placed[k].end > placed[k + 1].start) {
                out.push_back({placed[k + 1].clip->span,
                               message("Track '{}': clip @{} (ends {:.2}s) overlaps with clip @{} (starts {:.2}s) on "
                                       "the timeline",
                                       {track_label(track), placed[k].clip->asset, placed[k].end,
                                        placed[k + 1].clip->asset, placed[k + 1].start}),
                               Severity::Warning});
            }
        }
    }
}

void check_animated_codegen_limits(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        apply_rules(kCodegenRules, clip, out);
    });
}

}  // namespace taviklang::linter
