#pragma once
// The motion proxy graph: while the user drags, frames come from a second
// graph of the sequence compiled in the motion sub-session against proxy
// media, optionally at a reduced size. This says whether a frame's media
// can be served from proxies, gives the process's motion divisor, and warms
// the motion graph and its proxy decoders in the background so the first
// drag frame does not pay for the compile and the file opens.

#include <cstdint>
#include <string>
#include <vector>

#include "preview/descriptor/frame_descriptor.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::mlt_path {

// What the motion decisions read of a scrub request.
struct MotionFrameRequest {
    ::tavik::preview::descriptor::FrameDescriptor descriptor;
    std::vector<types::MediaItem> media_items;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double time = 0;
};

// True when every media layer's item is online and has a current proxy.
// A nested layer, or no media layer at all, is never proxy-ready.
bool proxy_sources_ready(const MotionFrameRequest& request);

// TAVIK_MOTION_PREVIEW_DIVISOR, read once: 1 to 8, else 1.
std::uint8_t motion_preview_divisor();
// The rule for one value of the variable (null when unset).
std::uint8_t motion_divisor_from(const char* value);

// A side divided by the divisor, rounded down to even, at least 2.
std::uint32_t motion_side(std::uint32_t side, std::uint8_t divisor);

// The id the warmed graph is held under: the sequence's, or with pre-grade
// its pre-graded copy's.
utils::Uuid motion_warm_key(const utils::Uuid& sequence_id, bool pregrade);

// Returns at once. Starts at most one background warm per (warm key,
// revision, preview effects, divisor): repeats with another time or size
// are skipped.
void warm_motion_proxy_graph(platform::AppHandle* app, const std::string& sequence_id, std::uint64_t revision,
                             bool preview_effects, bool pregrade, const MotionFrameRequest& request,
                             std::uint8_t divisor);

// Forgets the last warm started (tests).
void reset_motion_warm_record();

}  // namespace tavik::commands::metal_preview::program::mlt_path
