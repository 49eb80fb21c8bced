#pragma once
// Small sequences for the clip and trim handler tests, and the round trip
// through an inverse list.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/clip_ops.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/trim_ops.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::editor::clip_fixture {

namespace edit = commands::edit;
using types::Time;
using types::clip::ClipItem;

// Whole milliseconds, reduced.
inline Time ms(std::int64_t n) { return Time::from_rational(n, 1000); }
inline Time sec(std::int64_t n) { return Time::from_rational(n, 1); }

// A fixed id per small number, readable in failure output.
inline utils::Uuid uid(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[15] = static_cast<std::uint8_t>(n);
    b[14] = static_cast<std::uint8_t>(n >> 8);
    return utils::Uuid(b);
}

inline types::clip::Clip media(int id, int track, Time in, Time out, Time source_in = Time{}) {
    types::clip::Clip c;
    c.id = uid(id);
    c.media_ref = uid(900);
    c.track_id = uid(track);
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = source_in;
    c.source_out = source_in + (out - in);
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    c.audio_volume = types::Static<double>{1.0};
    return c;
}

inline types::clip::TextClip text(int id, int track, Time in, Time out) {
    types::clip::TextClip c;
    c.id = uid(id);
    c.track_id = uid(track);
    c.timeline_in = in;
    c.timeline_out = out;
    c.content = "title";
    return c;
}

inline types::Track track(int id, types::TrackType type, std::vector<ClipItem> clips = {}) {
    types::Track t;
    t.id = uid(id);
    t.name = type == types::TrackType::Audio ? "A" : "V";
    t.track_type = type;
    t.clips = std::move(clips);
    return t;
}

inline types::Sequence sequence(std::vector<types::Track> tracks, double fps = 25) {
    types::Sequence s;
    s.id = uid(999);
    s.name = "Sequence";
    s.fps = fps;
    s.sample_rate = 48000;
    s.tracks = std::move(tracks);
    return s;
}

inline std::string to_json(const types::Sequence& s) {
    auto text = json::to_text(s);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string{};
}

inline bool is_trim_kind(const EditCommand& c) {
    return std::holds_alternative<edit::TrimClipStart>(c) || std::holds_alternative<edit::TrimClipEnd>(c) ||
           std::holds_alternative<edit::RippleTrimClipStart>(c) ||
           std::holds_alternative<edit::RippleTrimClipEnd>(c) || std::holds_alternative<edit::RollingTrim>(c) ||
           std::holds_alternative<edit::SlipClip>(c) || std::holds_alternative<edit::SlideClip>(c);
}

// Routes one command of the two families as the core does.
inline EditOutcome dispatch(types::Sequence& s, const EditCommand& c) {
    return is_trim_kind(c) ? dispatch_trim(s, c) : dispatch_clip(s, c);
}

// Applies an inverse list first to last; every step must succeed.
inline void apply_all(types::Sequence& s, const InverseList& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto r = dispatch(s, list[i]);
        ASSERT_TRUE(r.has_value()) << "inverse step " << i << ": " << r.error().to_string();
    }
}

// Applies `command`, expects success, applies its inverse list and expects
// the start back, JSON-equal. Returns the inverse list.
inline InverseList expect_round_trip(types::Sequence& s, const EditCommand& command) {
    const std::string before = to_json(s);
    auto r = dispatch(s, command);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    if (!r) return {};
    types::Sequence after = s;
    apply_all(after, *r);
    EXPECT_EQ(to_json(after), before);
    return std::move(*r);
}

// Expects the refusal `message` and a byte-equal sequence afterwards.
inline void expect_refused(types::Sequence& s, const EditCommand& command, const std::string& message) {
    const std::string before = to_json(s);
    auto r = dispatch(s, command);
    ASSERT_FALSE(r.has_value());
    const auto* refusal = r.error().as<error_kind::EditRejected>();
    ASSERT_NE(refusal, nullptr) << r.error().to_string();
    EXPECT_EQ(refusal->reason, message);
    EXPECT_EQ(to_json(s), before);
}

inline const ClipItem& clip_at(const types::Sequence& s, std::size_t t, std::size_t c) {
    return s.tracks.at(t).clips.at(c);
}
inline const types::clip::Clip& media_at(const types::Sequence& s, std::size_t t, std::size_t c) {
    return *clip_at(s, t, c).get_if<types::clip::Clip>();
}

}  // namespace tavik::state::editor::clip_fixture
