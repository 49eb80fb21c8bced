#pragma once
// One PNG picture of a media item at a time, fitted into a box. Three
// renderers: the offscreen HTML engine for HTML compositions; a bounded
// direct decode for ordinary video with square pixels; the MLT thumbnail
// session for everything else and whenever the direct decode fails.
// Background requests step aside while the program monitor plays.
//
//   auto png = co_await extract_thumbnail_png_inner(
//       {media, 1.0, 480, 270, ThumbnailDecodePath::Background, ThumbnailRenderMode::Timeline},
//       *window_callers, sessions);
//   // empty bytes: no thumbnail now, not an error

#include <chrono>
#include <cstdint>
#include <vector>

#include "thumbnails/thumbnail_bounded_decode.hpp"
#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/media.hpp"

namespace tavik::commands::thumbnail {

inline constexpr std::uint32_t kMaxThumbnailSide = 4096;
inline constexpr double kAvPixelAspectTolerance = 0.001;
inline constexpr double kAvTimeTolerance = 0.25;

struct ThumbnailExtraction {
    types::MediaItem media;
    double time = 0.0;  // seconds
    std::uint32_t box_width = 0;
    std::uint32_t box_height = 0;
    ThumbnailDecodePath path = ThumbnailDecodePath::Fast;
    ThumbnailRenderMode mode = ThumbnailRenderMode::Accurate;
    // How long the direct decode may take; tests shorten it.
    std::chrono::steady_clock::duration av_decode_budget = kAvDecodeBudget;
};

// Each side within 1..=4096, else EditRejected "thumbnail dimensions
// {w}x{h} must be within 1..=4096".
Result<void> validate_dimensions(std::uint32_t width, std::uint32_t height);

// The output size: the media's display size scaled down (never up) into
// the box; none for media without a picture.
std::optional<PngSize> thumbnail_output_size(const types::MediaInfo& info, std::uint32_t box_width,
                                             std::uint32_t box_height);

// The PNG bytes, empty bytes when no thumbnail is made now, or an error:
// EditRejected "thumbnail dimensions {}x{} must be within 1..=4096", the MLT
// road's errors and the encoder's.
runtime::Task<Result<std::vector<std::uint8_t>>> extract_thumbnail_png_inner(ThumbnailExtraction request,
                                                                             runtime::AsyncSemaphore& caller,
                                                                             SharedThumbnailSessions sessions);

// The exact frame: extract_thumbnail_png_inner on the Accurate path in the
// Accurate render mode.
runtime::Task<Result<std::vector<std::uint8_t>>> extract_thumbnail_png_accurate(types::MediaItem media, double time,
                                                                                runtime::AsyncSemaphore& caller,
                                                                                SharedThumbnailSessions sessions,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height);

}  // namespace tavik::commands::thumbnail
