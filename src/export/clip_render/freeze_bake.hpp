#pragma once
// What a clip render renders and with which settings. A range render keeps
// the whole sequence and renders a stretch of it that must cover at least
// one frame of the clip; a clip render isolates the clip and renders it
// over its own length. Both write H.264 (crf 18) with AAC at 320 kb/s at
// the sequence's size and rate, without loudness, subtitles or proxies.

#include <optional>
#include <utility>

#include "base/error.hpp"
#include "types/export/settings.hpp"
#include "types/export/snapshot.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::timeline_clip_render {

struct SecondsRange {
    double start = 0;
    double end = 0;
};

struct FrozenClipRender {
    types::export_::SequenceSnapshot snapshot;
    types::export_::ExportSettings settings;
};

// Blocking; run it on the blocking pool.
Result<FrozenClipRender> freeze_bake(types::export_::SequenceSnapshot snapshot, const utils::Uuid& clip_id,
                                     std::optional<SecondsRange> range);

// The largest `timeline_out` of every item of every track; 0 when there are
// none.
double sequence_end_secs(const types::Sequence& sequence);

}  // namespace tavik::commands::timeline_clip_render
