#pragma once
// Small projects for the sidecar tests: ids from numbers, and one sequence
// of tracks holding clips of every kind.

#include <cstdio>
#include <string>

#include "types/project.hpp"

namespace tavik::bridge::sidecar::testing {

inline utils::Uuid id(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
    return *utils::Uuid::parse(text);
}

inline types::Time secs(std::int64_t num, std::uint32_t den = 1) { return {num, den}; }

inline types::clip::Clip media_clip(unsigned clip_id, unsigned media_id, std::int64_t in,
                                    std::int64_t out) {
    types::clip::Clip c;
    c.id = id(clip_id);
    c.media_ref = id(media_id);
    c.timeline_in = secs(in);
    c.timeline_out = secs(out);
    c.source_in = secs(0);
    c.source_out = secs(out - in);
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    c.audio_volume = types::Static<double>{1.0};
    return c;
}

inline types::Track track(unsigned track_id, types::TrackType kind = types::TrackType::Video) {
    types::Track t;
    t.id = id(track_id);
    t.name = "T" + std::to_string(track_id);
    t.track_type = kind;
    t.height = 60;
    return t;
}

inline types::Sequence sequence(unsigned sequence_id, std::string name) {
    types::Sequence s;
    s.id = id(sequence_id);
    s.name = std::move(name);
    s.width = 1920;
    s.height = 1080;
    s.fps = 25;
    s.sample_rate = 48000;
    return s;
}

inline types::MediaItem media_item(unsigned media_id, std::string file_name) {
    types::MediaItem m;
    m.id = id(media_id);
    m.file_path = "/media/" + file_name;
    m.file_name = std::move(file_name);
    return m;
}

}  // namespace tavik::bridge::sidecar::testing
