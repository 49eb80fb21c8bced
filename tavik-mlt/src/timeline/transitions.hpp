#pragma once
// Everything that combines tracks or neighbouring clips: transitions planted
// in the tractor's field between the background and a track, the default
// audio mix and per-clip compositors of every track, and the transitions of
// clip-edge mixes inside a track's playlist.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/src/timeline/pipeline_stages.hpp"

namespace tavik::mlt::timeline {

struct TransitionRequest {
    std::string service;
    std::uint64_t b_track = 0;
    std::vector<std::pair<std::string, std::uint32_t>> integers;
    std::vector<std::pair<std::string, std::string>> texts;
    std::optional<std::vector<std::pair<std::uint32_t, GeometryRect>>> geometry;
    std::vector<std::pair<std::string, std::vector<AutomationPoint>>> animated;
};

// Creates, configures and plants one transition between track 0 and the b
// track; it joins the graph's transitions, or is closed on failure.
Status plant_transition(Graph& graph, const TransitionRequest& request);

// For every contract track: the audio mix at the master volume unless it is
// video-only, and one compositor per clip (last clip first) unless it is
// audio-only, empty, or the graph is native planar.
Status plant_default_transitions(Graph& graph, const std::vector<TrackSpec>& tracks,
                                 double master_volume);

// A transition for a playlist mix, with one optional text property; the
// caller owns it.
std::expected<MltTransition, MltError> create_playlist_transition(
    Graph& graph, std::string_view service,
    const std::optional<std::pair<std::string, std::string>>& property);

}  // namespace tavik::mlt::timeline
