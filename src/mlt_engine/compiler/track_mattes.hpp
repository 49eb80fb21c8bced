#pragma once
// Track mattes: a clip's Track Matte Key names another track of the
// sequence whose picture becomes its key, and the render contract carries
// that track as a whole nested timeline inside the filter. The driver first
// asks which tracks must be compiled only because they feed a matte, then
// hands every compiled track through resolve_track_mattes, which fills each
// unresolved track-matte filter with its source.
//
//   auto required = collect_required_matte_tracks(sequence.tracks, options.effects);
//   MatteResolution resolution(sequence.tracks.size());
//   for (j …) if (compiled[j]) append(resolve_track_mattes(j, compiled, resolution, …));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/track.hpp"

namespace tavik::mlt_engine::compiler {

// Tracks (by index) that some visible non-audio track's enabled media clip
// keys on, directly or through another matte source. Empty when effects are
// off. Audio tracks, out-of-range indices and a track keying on itself are
// never required.
std::set<std::size_t> collect_required_matte_tracks(std::span<const types::Track> tracks, bool effects);

// Per-compile state of matte resolution, one slot per sequence track.
struct MatteResolution {
    enum class State : std::uint8_t { Unvisited = 0, InProgress = 1, Done = 2 };

    explicit MatteResolution(std::size_t track_count)
        : state(track_count, State::Unvisited), resolved(track_count), as_source(track_count) {}

    std::vector<State> state;
    // Filled when a track's state becomes Done (an empty list for a track that
    // was not compiled).
    std::vector<std::optional<std::vector<mlt::timeline::TrackSpec>>> resolved;
    // A done track as the nested timeline of the filters keyed by it, made
    // once: every filter shares it, so memory stays linear in the mattes.
    std::vector<std::optional<mlt::timeline::track_matte_source::Timeline>> as_source;
};

// Per track index: none for a skipped track, else its compiled TrackSpecs.
using CompiledTrackResults = std::span<const std::optional<std::vector<mlt::timeline::TrackSpec>>>;

// The track's TrackSpecs with every unresolved track-matte filter (also
// inside ranged filters) given its source as a nested timeline of the
// sequence's duration, profile, master volume and sample rate. A source that
// is this track, past the last track, not compiled, audio-only or part of a
// cycle becomes one empty video-only track. Each track is resolved once;
// later calls get a copy of the cached result.
CompileResult<std::vector<mlt::timeline::TrackSpec>> resolve_track_mattes(
    std::size_t track_index, CompiledTrackResults compiled, MatteResolution& resolution,
    const mlt::timeline::SequenceProfile& profile, std::uint32_t sample_rate, std::uint32_t duration_frames,
    double master_volume);

}  // namespace tavik::mlt_engine::compiler
