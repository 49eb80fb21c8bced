#pragma once
// The media tests of the render compiler that the rest of the application
// shares: whether a codec name is an image codec and whether a media item
// is a still image. Render sources, the media range checks of sequence
// edits and the timeline-language bridge all rely on these exact rules.

#include <string_view>

#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/time.hpp"

namespace tavik::state::compiler_convert_source {

// "png", "gif", "bmp", "exr", "jpeg", "tiff", "webp", "heic" or "mjpeg",
// ASCII letters compared lower-cased.
bool is_image_codec(std::string_view codec_name);

// A picture (non-zero width and height), no audio, at most 0.1 s long (a
// NaN duration is not), and an image extension on its path or, failing
// that, an image video codec.
bool is_still_image(const types::MediaItem& media);

// How long a still image counts when a source range is checked or clamped.
inline constexpr double kStillImageSeconds = 5.0;

// The length a clip of `media` may reach into: kStillImageSeconds for a
// still, else its duration (0 when negative or NaN).
double media_length_secs(const types::MediaItem& media);

struct ClampedSourceBounds {
    types::Time source_in;
    types::Time source_out;
    types::Time timeline_out;
};

// The clip's source range limited to the media's length (on the 1/300300 s
// grid); a cut tail at a static positive speed shortens the clip on the
// timeline by cut / speed, never before its start. Unchanged for media of
// length 0.
ClampedSourceBounds clamped_media_source_bounds(const types::clip::Clip& clip, const types::MediaItem& media);

}  // namespace tavik::state::compiler_convert_source
