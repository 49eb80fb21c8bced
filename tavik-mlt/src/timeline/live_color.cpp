#include "tavik-mlt/src/timeline/live_color.hpp"

namespace tavik::mlt::timeline::live_color {

namespace vf = video_filter;

namespace {

bool curveless(const vf::BasicColor& f) {
    return !f.brightness_automation && !f.contrast_automation && !f.saturation_automation &&
           !f.temperature_automation && !f.tint_automation && !f.exposure_automation;
}

bool curveless(const vf::Tone& f) {
    return !f.highlights_automation && !f.shadows_automation && !f.whites_automation &&
           !f.blacks_automation;
}

}  // namespace

std::optional<std::vector<std::pair<const char*, double>>> properties(const VideoFilterSpec& filter) {
    if (const auto* b = filter.as<vf::BasicColor>(); b != nullptr && curveless(*b)) {
        return std::vector<std::pair<const char*, double>>{
            {"brightness", b->brightness}, {"contrast", b->contrast},
            {"saturation", b->saturation}, {"temperature", b->temperature},
            {"tint", b->tint},             {"exposure", b->exposure}};
    }
    if (const auto* t = filter.as<vf::Tone>(); t != nullptr && curveless(*t)) {
        return std::vector<std::pair<const char*, double>>{{"highlights", t->highlights},
                                                           {"shadows", t->shadows},
                                                           {"whites", t->whites},
                                                           {"blacks", t->blacks}};
    }
    return std::nullopt;
}

TimelineSpec stripped(const TimelineSpec& spec) {
    TimelineSpec out = spec;
    for (TrackSpec& track : out.tracks) {
        for (ClipSpec& clip : track.clips) {
            for (VideoFilterSpec& filter : clip.video_filters) {
                if (auto* b = std::get_if<vf::BasicColor>(&filter.kind); b && curveless(*b)) {
                    b->brightness = b->contrast = b->saturation = 0;
                    b->temperature = b->tint = b->exposure = 0;
                } else if (auto* t = std::get_if<vf::Tone>(&filter.kind); t && curveless(*t)) {
                    t->highlights = t->shadows = t->whites = t->blacks = 0;
                }
            }
        }
    }
    return out;
}

}  // namespace tavik::mlt::timeline::live_color
