#pragma once
// Small sequences for sequence editor tests, built in a few lines:
//
//   SequenceBuilder b(25.0);
//   auto v1 = b.track(types::TrackType::Video);
//   auto a1 = b.track(types::TrackType::Audio);
//   auto clip = b.media(v1, sec(0), sec(2));
//   auto partner = b.media(a1, sec(0), sec(2));
//   b.link(clip, partner);
//   b.cue(sec(1), sec(1.5));                 // an absolute cue
//   b.cue(sec(0), sec(1), clip);             // a cue linked to `clip`
//   types::Sequence s = b.build();
//
// Ids come from a counter (name-based UUIDs), so the same calls always build
// the same sequence. Media clips start with speed 1, opacity 1, volume 1.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::test::editor {

// Exact times: `sec(1.5)` is 1.5 s on the 1/300300 s tick grid (halves away
// from zero); `ratio(1001, 24000)` is the fraction as given, reduced.
types::Time sec(double seconds);
types::Time ratio(std::int64_t num, std::uint32_t den);

// The sequence as compact JSON text, for JSON-equality checks and readable
// failure messages.
std::string json_text(const types::Sequence& sequence);

// An id no builder hands out: name-based in the URL namespace.
inline utils::Uuid other_id(std::string_view name = "other") { return utils::Uuid::v5(utils::kUuidNamespaceUrl, name); }

class SequenceBuilder {
public:
    explicit SequenceBuilder(double fps = 25.0, std::uint32_t sample_rate = 48000);

    // Sample-unit audio editing (`audio_time_units`).
    SequenceBuilder& audio_time_units(bool on);

    // A new empty track at the end; its id. Names follow "V1", "A1", "C1", "S1".
    utils::Uuid track(types::TrackType type = types::TrackType::Video);

    // Clips appended to a track (kept in timeline order); each returns the
    // clip's id. The media clip plays its source from `source_in` at speed 1.
    utils::Uuid media(const utils::Uuid& track, types::Time in, types::Time out,
                      types::Time source_in = {});
    utils::Uuid text(const utils::Uuid& track, types::Time in, types::Time out,
                     std::string content = "Title");
    utils::Uuid caption(const utils::Uuid& track, types::Time in, types::Time out,
                        std::string content = "Caption");

    // Links two media clips to each other (both `linked_clip_id` and `is_linked`).
    void link(const utils::Uuid& a, const utils::Uuid& b);
    // Puts the clips in one group; the group's id.
    utils::Uuid group(std::initializer_list<utils::Uuid> clips);

    // A cue in the first layer of the first file of the sequence's caption
    // document (made, and made active, on first use): absolute, or linked to
    // a clip with its source offsets taken from the clip's current place.
    utils::Uuid cue(types::Time start, types::Time end, std::optional<utils::Uuid> linked_clip = {});

    // Direct access for anything the helpers do not cover. A media record
    // (null for another kind or an unknown id).
    types::clip::Clip* media_record(const utils::Uuid& clip);
    types::Track& track_of(const utils::Uuid& track);
    types::Sequence& sequence() { return sequence_; }

    types::Sequence build() const { return sequence_; }

    // The next id of the counter.
    utils::Uuid next_id();

private:
    types::clip::ClipItem& add(const utils::Uuid& track, types::clip::ClipItem item);

    types::Sequence sequence_;
    std::uint64_t counter_ = 0;
};

}  // namespace tavik::test::editor
