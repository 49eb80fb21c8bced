#include "tavik-mlt/src/timeline/live_color.hpp"

namespace tavik::mlt::timeline::live_color {

namespace vf = video_filter;

namespace {

bool curveless(const vf::BasicColor& f) {
    return !f.brightness.curve && !f.contrast.curve && !f.saturation.curve && !f.temperature.curve &&
           !f.tint.curve && !f.exposure.curve;
}

bool curveless(const vf::Tone& f) {
    return !f.highlights.curve && !f.shadows.curve && !f.whites.curve && !f.blacks.curve;
}

}  // namespace

std::optional<std::vector<std::pair<const char*, double>>> properties(const VideoFilterSpec& filter) {
    if (const auto* b = filter.as<vf::BasicColor>(); b != nullptr && curveless(*b)) {
        return std::vector<std::pair<const char*, double>>{
            {"brightness", b->brightness.value}, {"contrast", b->contrast.value},
            {"saturation", b->saturation.value}, {"temperature", b->temperature.value},
            {"tint", b->tint.value},             {"exposure", b->exposure.value}};
    }
    if (const auto* t = filter.as<vf::Tone>(); t != nullptr && curveless(*t)) {
        return std::vector<std::pair<const char*, double>>{{"highlights", t->highlights.value},
                                                           {"shadows", t->shadows.value},
                                                           {"whites", t->whites.value},
                                                           {"blacks", t->blacks.value}};
    }
    return std::nullopt;
}

TimelineSpec stripped(const TimelineSpec& spec) {
    TimelineSpec out = spec;
    for (TrackSpec& track : out.tracks) {
        for (ClipSpec& clip : track.clips) {
            for (VideoFilterSpec& filter : clip.video_filters) {
                if (auto* b = std::get_if<vf::BasicColor>(&filter.kind); b && curveless(*b)) {
                    b->brightness.value = b->contrast.value = b->saturation.value = 0;
                    b->temperature.value = b->tint.value = b->exposure.value = 0;
                } else if (auto* t = std::get_if<vf::Tone>(&filter.kind); t && curveless(*t)) {
                    t->highlights.value = t->shadows.value = t->whites.value = t->blacks.value = 0;
                }
            }
        }
    }
    return out;
}

}  // namespace tavik::mlt::timeline::live_color
