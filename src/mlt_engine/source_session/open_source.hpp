#pragma once
// The one media item the source monitor has open: a graph counted in
// milliseconds for every still frame (frame N is millisecond N, so any time
// lands on the frame the file shows then), and the render contract at the
// media's own rate that playback starts from. Owned by the source worker
// thread alone.

#include <cstdint>
#include <expected>
#include <optional>

#include "mlt_engine/session/source_frame.hpp"
#include "mlt_engine/session/source_playback.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine::source_session {

struct OpenSource {
    types::MediaItem media;
    mlt::timeline::CompiledTimeline timeline;
    mlt::timeline::TimelineSpec playback_spec;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
    std::uint32_t duration_frames = 0;
    // Never shorter than one frame at the own rate.
    double duration_seconds = 0.0;
    IndexHandle presentation_index;
    std::optional<session::SourcePlayback> playback;
    // Where the last stop left playback.
    std::optional<double> resume;

    session::SourceFrameState frame_state() {
        return {timeline, fps_num, fps_den, duration_frames, presentation_index};
    }
    session::MltSourceGraphStatus status(bool reused) const;
};

// Builds both contracts and compiles the millisecond one. The index is
// whatever `indexes` knows or finds within its short budget; with one, a
// container that reports its time base as the rate is played at the rate
// its timestamps show.
std::expected<OpenSource, session::MltSourceSessionError> open_source(const mlt::MltRuntime& runtime,
                                                                      ProbeScheduler& indexes,
                                                                      const types::MediaItem& media);

}  // namespace tavik::mlt_engine::source_session
