#pragma once
// One clip of the contract as MLT services appended to its track's
// playlist: the producer for its source (shared, nested, generated or
// opened), retiming, the playlist cut and the clip-level filters on it.

#include <cstdint>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

// `background` marks the sequence background clip of tractor track 0.
Status append_clip(Graph& graph, MltPlaylist playlist, TrackKind kind, bool background,
                   std::uint64_t tractor_track, const ClipSpec& clip);

namespace generated_source {
// "length" and "out" of a colour or adjustment producer from the clip.
Status configure_generated_source_length(const MltApi& api, MltProducer producer,
                                         const ClipSpec& clip);
// The size and the host frame source of a `tavik.frames` producer.
Status configure_frames_producer(const MltApi& api, MltProducer producer, std::uint32_t width,
                                 std::uint32_t height);
}  // namespace generated_source

namespace hardware_decode {
// Opts a plain-rate media producer of an existing file into the changed MLT
// build's hardware decoding when that build offers it; otherwise nothing.
Status configure(const MltRuntime& runtime, MltProducer producer, const ClipSpec& clip,
                 TrackKind kind);
}  // namespace hardware_decode

}  // namespace tavik::mlt::timeline
