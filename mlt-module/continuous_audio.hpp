// The frame of the audio filters whose state runs on across the frames of
// continuous playback (filter histories, estimates) and restarts after a
// jump of the filter position.
#pragma once

#include <framework/mlt.h>

namespace tavik::module {

struct AudioContinuity {
    mlt_position last_position = 0;
    bool processed = false;
};

// Fetches the audio below as interleaved floats. 0, MLT's error unchanged,
// or 1 for a missing buffer, no samples or channels, or another format.
int fetch_f32le_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                      int* samples);

// Under the filter's service lock: reset() unless this frame follows the one
// processed last, then process(); a success is remembered as the last frame.
template <typename Reset, typename Process>
int run_continuous(mlt_filter filter, mlt_frame frame, AudioContinuity& continuity, Reset reset, Process process) {
    const mlt_position position = mlt_filter_get_position(filter, frame);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    if (!continuity.processed || position != continuity.last_position + 1) {
        reset();
    }
    const int status = process();
    if (status == 0) {
        continuity.last_position = position;
        continuity.processed = true;
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

} // namespace tavik::module
