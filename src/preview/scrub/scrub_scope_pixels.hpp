#pragma once
// The scopes' picture conversion: a presented or rendered program picture
// (a frame, a compare pair wiped at its split, or a blank) to RGBA8 at a
// scope scale (1, 1/2, 1/4 or 1/8). Runs on the blocking pool.
//
//   auto image = scope_rgba(PresentedPicture{frame}, 0.25);   // 480 × 270 for 1080p

#include "mlt_engine/frame/presented.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "base/error.hpp"

namespace tavik::commands::scrub {

// Compare pairs of different sizes fail first (PlaybackError); then a
// scale that is not a scope scale, or a picture that has no output size,
// fails with EditRejected "invalid scope geometry or scale …".
Result<RgbaImage> scope_rgba(const mlt_frame::presented::PresentedPixels& pixels, double scale);

}  // namespace tavik::commands::scrub
