#pragma once
// Caption cues linked to clips follow their clips; absolute cues follow
// ripples.

#include <cstdint>
#include <optional>
#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/caption/cue_anchor.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor::caption_anchor {

// The mapping between a media clip's timeline frames and its source frames.
class ClipTimeMap {
public:
    // Nothing for a disabled clip, one shorter than half a frame, an empty
    // or inverted source range, or a zero or non-finite speed.
    static std::optional<ClipTimeMap> build(const types::clip::Clip& clip, double fps);

    // Timeline range (seconds) of the source span [offset_in, offset_out]
    // (seconds), clamped to the clip; nothing when it does not overlap.
    std::optional<std::pair<double, double>> timeline_range(double offset_in,
                                                            double offset_out) const;
    // Source range (seconds, lo < hi) played over the timeline range.
    std::optional<std::pair<double, double>> source_range(double start, double end) const;

private:
    double timeline_in_ = 0;
    double timeline_out_ = 0;
    double source_start_ = 0;  // frames
    double source_end_ = 0;    // frames
    double fps_ = 0;
    bool reverse_ = false;
    std::uint64_t frames_ = 0;      // n
    double constant_speed_ = 0;     // > 0 when the speed is static
    std::vector<double> cumulative_;  // n + 1 entries when keyframed

    double timeline_frames_for(double consumed) const;
    double consumed_for(double timeline_frames) const;
};

// Re-places every linked cue of every caption document from its anchor clip;
// raises a document's version once when any of its cues moved. Never fails.
void sync_linked_caption_cues(types::Sequence& sequence);

// The anchor tying [start, end] on the clip's timeline to its source, or
// nothing when the range cannot be tied to that clip.
std::optional<types::caption::cue_anchor::LinkedToClip> anchor_for_timeline_range(
    const types::Sequence& sequence, const utils::Uuid& clip_id, const types::Time& start,
    const types::Time& end);

// Moves absolute cues starting at or after `at` by `delta`; returns the
// commands restoring their old ranges, in visiting order.
InverseList shift_absolute_cues(types::Sequence& sequence, const types::Time& at,
                                const types::Time& delta);

}  // namespace tavik::state::editor::caption_anchor
