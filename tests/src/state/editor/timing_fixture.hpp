#pragma once
// Small sequences for the timing engine's tests: tracks of media, text and
// caption clips at 25 fps unless a test sets another rate.

#include <cstdint>
#include <string>
#include <vector>

#include "types/sequence.hpp"

namespace tavik::state::editor::testing {

using types::Time;

inline Time T(std::int64_t num, std::uint32_t den = 1) { return Time::from_rational(num, den); }

// A distinct version-4 id per number.
inline utils::Uuid uid(std::uint32_t n) {
    utils::Uuid::Bytes b{};
    b[0] = 0xa0;
    b[12] = static_cast<std::uint8_t>(n >> 24);
    b[13] = static_cast<std::uint8_t>(n >> 16);
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    b[6] = 0x40;
    b[8] = 0x80;
    return utils::Uuid(b);
}

// The first video track's id, and the clip id the piece id oracles derive from.
inline const utils::Uuid kV1 = uid(100);
inline const utils::Uuid kNamed = *utils::Uuid::parse("11111111-2222-4333-8444-555555555555");

inline types::clip::Clip media(std::uint32_t id, const utils::Uuid& track, Time in, Time out, Time src_in,
                               Time src_out, double speed = 1.0) {
    types::clip::Clip c;
    c.id = uid(id);
    c.media_ref = uid(9000);
    c.track_id = track;
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = src_in;
    c.source_out = src_out;
    c.speed = types::Static<double>{speed};
    c.opacity = types::Static<double>{1.0};
    c.audio_volume = types::Static<double>{1.0};
    return c;
}

inline types::clip::TextClip text(std::uint32_t id, const utils::Uuid& track, Time in, Time out) {
    types::clip::TextClip c;
    c.id = uid(id);
    c.track_id = track;
    c.timeline_in = in;
    c.timeline_out = out;
    c.content = "title";
    c.opacity = types::Static<double>{1.0};
    c.rotation = types::Static<double>{0.0};
    return c;
}

inline types::Track track(const utils::Uuid& id, types::TrackType kind = types::TrackType::Video) {
    types::Track t;
    t.id = id;
    t.track_type = kind;
    return t;
}

inline types::Sequence sequence(std::vector<types::Track> tracks, double fps = 25.0) {
    types::Sequence s;
    s.id = uid(1);
    s.name = "Timeline";
    s.fps = fps;
    s.sample_rate = 48000;
    s.tracks = std::move(tracks);
    return s;
}

inline const types::clip::ClipItem* clip_by_id(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.id() == id) return &c;
        }
    }
    return nullptr;
}

inline const types::clip::Clip* media_by_id(const types::Sequence& s, const utils::Uuid& id) {
    const auto* item = clip_by_id(s, id);
    return item ? item->get_if<types::clip::Clip>() : nullptr;
}

inline types::Animated<double> keys(std::vector<std::pair<Time, double>> list) {
    types::Animated<double> a;
    for (auto& [t, v] : list) a.keyframes.push_back({t, v, types::easing::Linear{}});
    return a;
}

}  // namespace tavik::state::editor::testing
