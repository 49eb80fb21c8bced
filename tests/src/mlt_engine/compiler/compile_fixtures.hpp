#pragma once
// Small editor records for the compiler's tests: a 1920×1080, 30 fps
// sequence and clips that need no media files.

#include <string>

#include "types/clip/item.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::mlt_engine::compiler::fixtures {

inline utils::Uuid id(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

inline types::Sequence sequence(int n = 1) {
    types::Sequence s;
    s.id = id(n);
    s.name = "Seq " + std::to_string(n);
    s.width = 1920;
    s.height = 1080;
    s.fps = 30.0;
    s.sample_rate = 48000;
    return s;
}

inline types::Track track(types::TrackType type, int n = 100) {
    types::Track t;
    t.id = id(n);
    t.name = "Track " + std::to_string(n);
    t.track_type = type;
    return t;
}

inline types::clip::ColorMatteClip matte(int n, types::Time in, types::Time out, std::string color = "#ff0000") {
    types::clip::ColorMatteClip c;
    c.id = id(n);
    c.timeline_in = in;
    c.timeline_out = out;
    c.color = std::move(color);
    c.opacity = types::Static<double>{1.0};
    return c;
}

inline types::clip::AdjustmentLayerClip adjustment(int n, types::Time in, types::Time out) {
    types::clip::AdjustmentLayerClip c;
    c.id = id(n);
    c.timeline_in = in;
    c.timeline_out = out;
    c.opacity = types::Static<double>{1.0};
    return c;
}

inline types::clip::NestedClip nested(int n, const utils::Uuid& sequence, types::Time in, types::Time out) {
    types::clip::NestedClip c;
    c.id = id(n);
    c.sequence_ref = sequence;
    c.timeline_in = in;
    c.timeline_out = out;
    c.opacity = types::Static<double>{1.0};
    return c;
}

// A sequence with one video track holding one red matte over [0, seconds).
inline types::Sequence matte_sequence(int n, std::int64_t seconds) {
    auto s = sequence(n);
    auto t = track(types::TrackType::Video, 100 + n);
    t.clips.push_back(matte(1000 + n, {0, 1}, {seconds, 1}));
    s.tracks.push_back(std::move(t));
    return s;
}

}  // namespace tavik::mlt_engine::compiler::fixtures
