// The cue record the application hands to tavik.subtitle_feed as MLT data.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_subtitle_cue {
    int32_t start;    // first frame of the cue (timeline position)
    int32_t end;      // frame after its last frame
    const char* text; // UTF-8, may be null
};

} // extern "C"
