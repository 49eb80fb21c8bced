#pragma once
// What the filter stack knows of the clip it compiles for, beyond the
// effects themselves: the clip's id, the media block a stabiliser request
// is built from (absent for clips without a media source: nested and
// adjustment clips, edit validation, the neutrality probe), and the
// stabiliser analyses known when the compile started.

#include <cstdint>
#include <optional>
#include <vector>

#include "tavik-mlt/timeline/automation.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::warp_stabilizer {
class WarpStabilizerAnalysisRegistry;
}

namespace tavik::mlt_engine::compiler {

// A media clip as its stabiliser analysis sees it. Borrowed for one compile.
struct ClipMediaBlock {
    utils::Uuid sequence_id;
    const types::MediaItem* media = nullptr;
    std::uint32_t source_in = 0;     // the clip's first source frame
    std::uint32_t clip_frames = 0;   // the clip's length
    double source_frame_offset = 0;  // fractional source offset, in frames
    double playback_rate = 1.0;
    std::optional<std::vector<mlt::timeline::AutomationPoint>> playback_points;  // the speed ramp
    std::optional<double> freeze_frame;                                          // seconds
    std::uint32_t source_display_width = 0;
    std::uint32_t source_display_height = 0;
    std::uint32_t sequence_display_width = 0;
    std::uint32_t sequence_display_height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
};

struct ClipFilterContext {
    utils::Uuid clip_id;
    std::optional<ClipMediaBlock> media;
    // Read only; none when the caller has no snapshot of the analyses.
    const warp_stabilizer::WarpStabilizerAnalysisRegistry* warp_registry = nullptr;
};

// Where a media clip sits on the timeline and in its source; a Track Matte
// Key lines its matte up by it. Absent for synthetic clips.
struct MediaClipAnchor {
    std::uint32_t timeline_start_frame = 0;
    std::uint32_t source_start_frame = 0;
    friend bool operator==(const MediaClipAnchor&, const MediaClipAnchor&) = default;
};

}  // namespace tavik::mlt_engine::compiler
