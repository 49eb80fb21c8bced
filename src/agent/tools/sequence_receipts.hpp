#pragma once
// Two small pieces of the sequence tools' answers: how a receipt of
// `create_sequence` or `copy_sequence` lists the new sequence's tracks, and
// how much the picture changes between two sampled frames (the step the
// stops search of `look_at_sequence` measures).

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::commands::agent_tools::sequence_receipts {

// {"name": the track's name, "track_id": its hyphenated lower-case id,
// "type": the track type as the timeline model writes it}.
nlohmann::json receipt_track(const types::Track& track);

// One receipt entry per track of the sequence, in track order.
nlohmann::json receipt_tracks(const types::Sequence& sequence);

// Samples of one frame's picture on a scale of 0 to 255; frames sampled the
// same way have signatures of the same length.
using FrameSignature = std::vector<double>;

// The change from `earlier` to `later` in percent of full scale: the mean
// absolute difference of the samples times 100 / 255. 100 when the lengths
// differ or either is empty, so frames that cannot be compared never look
// still.
double picture_step(std::span<const double> earlier, std::span<const double> later);
// The same over byte samples (luma bytes of a decoded frame).
double picture_step(std::string_view earlier, std::string_view later);

// The step of every frame against the frame `distance` places earlier, in
// frame order; the first `distance` frames step 100.
std::vector<double> picture_steps(std::span<const FrameSignature> frames, std::size_t distance);

}  // namespace tavik::commands::agent_tools::sequence_receipts
