#pragma once
// The project snapshot a playback works on, taken once when a playback frame
// cache is prepared (so playing never takes the project lock), the
// sequences its graph is compiled from, the compile of the playback prefetch
// graph, and two questions about a sequence: does it have audible audio (so
// the MLT audio clock can drive playback) and where is its next video cut.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "mlt_engine/session/graph_status.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::mlt_engine::warp_stabilizer {
class WarpStabilizerAnalysisRegistry;
}

namespace tavik::commands::metal_preview::program::playback::cache {

struct GraphVariant;

struct PlaybackInputs {
    types::Sequence sequence;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    bool proxy_mode = false;
};

struct GraphSequences {
    types::Sequence sequence;
    std::vector<types::Sequence> sequences;
};

// Blocking (never from a task): copies from the foreground window. A missing
// sequence is "sequence <uuid> not found".
std::expected<PlaybackInputs, TavikError> load_playback_inputs(platform::AppHandle& app, const utils::Uuid& sequence);

// The pre-graded sequences, given by frame capture once it grades them.
using PregradeSequences = std::function<GraphSequences(const types::Sequence&, const std::vector<types::Sequence>&)>;
void set_pregrade_sequences(PregradeSequences pregrade);
// The inputs unchanged without pre-grade. With pre-grade and no grading
// installed, a PlaybackError: playing ungraded frames as graded would be
// wrong.
std::expected<GraphSequences, TavikError> playback_graph_sequences(const types::Sequence& sequence,
                                                                   const std::vector<types::Sequence>& sequences,
                                                                   bool pregrade);

// Blocking: compiles the playback graph in the frame session.
std::expected<mlt_engine::session::MltGraphStatus, TavikError> prepare_playback_prefetch_graph(
    platform::AppHandle& app, const types::Sequence& sequence, const std::vector<types::Sequence>& sequences,
    const std::vector<types::MediaItem>& media_items, std::uint64_t revision, const GraphVariant& variant,
    std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> stabiliser);

bool sequence_has_audible_audio(const types::Sequence& sequence, std::span<const types::MediaItem> media_items);

// The first video cut more than a millisecond after `t`: a media or nested
// clip start that is not a transition join and not a still picture.
std::optional<double> next_video_cut_secs(std::span<const types::Track> tracks,
                                          std::span<const types::MediaItem> media_items, double t);

}  // namespace tavik::commands::metal_preview::program::playback::cache
