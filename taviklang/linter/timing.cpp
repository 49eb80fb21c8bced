// Times that cannot be played as written: in/out order, negative times,
// speeds, freeze points, loop counts, and clips that overlap on a track.
#include <unordered_map>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/overlap.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

using ast::ClipNode;

constexpr Rule<ClipNode> kClipTimeRules[] = {
    {"in before out", Severity::Error, "Clip @{}: in ({:.1}s) must be less than out ({:.1}s)",
     [](const ClipNode& c, Hits& h) {
         if (c.in && c.out && seconds(*c.in) >= seconds(*c.out)) h.add(c.asset, seconds(*c.in), seconds(*c.out));
     }},
    {"negative in", Severity::Error, "Clip @{}: negative in time",
     [](const ClipNode& c, Hits& h) {
         if (c.in && seconds(*c.in) < 0) h.add(c.asset);
     }},
    {"audio in before audio out", Severity::Error,
     "Clip @{}: audio_in ({:.1}s) must be less than audio_out ({:.1}s)",
     [](const ClipNode& c, Hits& h) {
         if (c.audio_in && c.audio_out && seconds(*c.audio_in) >= seconds(*c.audio_out)) {
             h.add(c.asset, seconds(*c.audio_in), seconds(*c.audio_out));
         }
     }},
    {"static speed below zero", Severity::Error, "Clip @{}: speed must be >= 0, got {}",
     [](const ClipNode& c, Hits& h) {
         if (const double* s = c.speed ? c.speed->static_value() : nullptr; s && *s < 0) h.add(c.asset, *s);
     }},
    {"static speed zero", Severity::Warning, "Clip @{}: speed=0 will be treated as freeze frame",
     [](const ClipNode& c, Hits& h) {
         if (const double* s = c.speed ? c.speed->static_value() : nullptr; s && *s == 0) h.add(c.asset);
     }},
};

// Per keyframe, the first row that holds.
struct KeyframeRule {
    std::string_view test;
    Severity level;
    std::string_view message;
    bool (*holds)(double value);
};
constexpr KeyframeRule kSpeedKeyframeRules[] = {
    {"keyframed speed below zero", Severity::Error, "Clip @{}: speed keyframe must be >= 0, got {}",
     [](double v) { return v < 0; }},
    {"keyframed speed zero", Severity::Warning, "Clip @{}: speed=0 segment will be treated as freeze frame",
     [](double v) { return v == 0; }},
};

constexpr Rule<ClipNode> kClipOffsetRules[] = {
    {"negative offset", Severity::Error, "Clip @{}: negative offset time",
     [](const ClipNode& c, Hits& h) {
         if (c.offset && seconds(*c.offset) < 0) h.add(c.asset);
     }},
};

constexpr Rule<ast::CaptionEntry> kCaptionEntryRules[] = {
    {"caption entry order", Severity::Error, "Caption entry: start ({:.1}s) must be less than end ({:.1}s)",
     [](const ast::CaptionEntry& e, Hits& h) {
         if (seconds(e.start) >= seconds(e.end)) h.add(seconds(e.start), seconds(e.end));
     }},
};

constexpr Rule<ClipNode> kFreezeRules[] = {
    {"freeze after out", Severity::Warning, "Clip @{}: freeze at {:.1}s is at or beyond out point {:.1}s",
     [](const ClipNode& c, Hits& h) {
         if (c.out && seconds(c.freeze->at) >= seconds(*c.out)) h.add(c.asset, seconds(c.freeze->at), seconds(*c.out));
     }},
    {"freeze before in", Severity::Warning, "Clip @{}: freeze at {:.1}s is before in point {:.1}s",
     [](const ClipNode& c, Hits& h) {
         if (c.in && seconds(c.freeze->at) < seconds(*c.in)) h.add(c.asset, seconds(c.freeze->at), seconds(*c.in));
     }},
};

}  // namespace

void check_timecodes(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        apply_rules(kClipTimeRules, clip, out);
        if (const auto* track = clip.speed ? clip.speed->track() : nullptr) {
            for (const auto& keyframe : track->keyframes) {
                for (const KeyframeRule& rule : kSpeedKeyframeRules) {
                    if (!rule.holds(keyframe.value)) continue;
                    out.push_back(Diagnostic{std::nullopt, message(rule.message, {clip.asset, keyframe.value}),
                                             rule.level});
                    break;
                }
            }
        }
        apply_rules(kClipOffsetRules, clip, out);
    });
    for (const ast::CaptionBlock& caption : file.captions) {
        for (const ast::CaptionEntry& entry : caption.entries) apply_rules(kCaptionEntryRules, entry, out);
    }
}

void check_loop_count(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (clip.loop && *clip.loop == 0) {
            out.push_back({std::nullopt, message("Clip @{}: loop count is 0, clip will not play", {clip.asset}),
                           Severity::Warning});
        }
    });
}

void check_freeze_range(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        if (clip.freeze) apply_rules(kFreezeRules, clip, out);
    });
}

// Lays each track out the way the render path does: clips one after the
// other from 0, an `offset` moving the cursor, a clip transition pulling the
// next clip into this one by its duration.
void check_clip_overlap(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_map<std::string_view, const ast::AssetBlock*> first_asset;
    for (const ast::AssetBlock& asset : file.assets) first_asset.try_emplace(asset.name, &asset);

    struct Placed {
        const ClipNode* clip;
        bool has_transition;
    };
    std::vector<Placed> placed;
    std::vector<Interval> ranges;
    for (const ast::TrackBlock& track : file.tracks) {
        placed.clear();
        ranges.clear();
        double cursor = 0;
        for (const ast::TrackItem& item : track.items) {
            const auto* clip = std::get_if<ClipNode>(&item.item);
            if (!clip) continue;
            std::optional<double> length;
            if (clip->in && clip->out) {
                const double l = seconds(*clip->out) - seconds(*clip->in);
                if (l > 0) length = l;
            } else if (const auto found = first_asset.find(clip->asset);
                       found != first_asset.end() && found->second->duration) {
                length = seconds(*found->second->duration);
            }
            if (clip->offset) cursor = seconds(*clip->offset);
            if (!length) continue;
            if (const double* speed = clip->speed ? clip->speed->static_value() : nullptr; speed && *speed > 0) {
                *length /= *speed;
            }
            const double end = cursor + *length;
            placed.push_back({clip, clip->transition.has_value()});
            ranges.push_back({cursor, end});
            cursor = end;
            if (clip->transition) cursor -= seconds(clip->transition->duration);
        }
        for (const auto& [i, j] : overlapping_pairs(ranges)) {
            if (j == i + 1 && placed[i].has_transition) continue;
            out.push_back({std::nullopt,
                           message("Track {}: clips @{} ({:.1}s\u2013{:.1}s) and @{} ({:.1}s\u2013{:.1}s) overlap",
                                   {track_label(track), placed[i].clip->asset, ranges[i].start, ranges[i].end,
                                    placed[j].clip->asset, ranges[j].start, ranges[j].end}),
                           Severity::Warning});
        }
    }
}

}  // namespace taviklang::linter
