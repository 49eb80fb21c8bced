#pragma once
// A program graph worker's compiled graph of one sequence, with the render
// contract it was built from and the revisions it answers for. Owned by
// the worker thread; nothing here locks.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "effect_filters/compile_options.hpp"
#include "mlt_engine/session/graph_status.hpp"
#include "mlt_engine/session/program_audio_state.hpp"
#include "tavik-mlt/timeline/audio_playback.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

struct CachedGraph {
    mlt::timeline::CompiledTimeline graph;
    mlt::timeline::TimelineSpec spec;
    compiler::MltCompileOptions options;
    std::uint64_t revision = 0;
    std::uint64_t physical_revision = 0;
    utils::Uuid graph_id;
    std::optional<mlt::timeline::AudioPlayback> audio;
    // Served by the program audio (program_audio.hpp); goes with the graph.
    GraphAudioState audio_state;

    MltGraphStatus status(const utils::Uuid& sequence_id, bool reused) const {
        return MltGraphStatus{sequence_id,
                              graph_id,
                              revision,
                              physical_revision,
                              static_cast<std::uint64_t>(spec.tracks.size()),
                              graph.duration(),
                              options,
                              reused};
    }
};

using CachedGraphs = std::unordered_map<utils::Uuid, CachedGraph>;

}  // namespace tavik::mlt_engine::session
