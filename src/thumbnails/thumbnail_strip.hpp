#pragma once
// Thumbnail strips: up to 64 equally spaced frames of a media item side by
// side in one PNG, for the timeline's clip tiles. Like single thumbnails
// they come from the HTML engine for compositions, else from the bounded
// direct decode (half a slot of tolerance), else frame by frame from the MLT
// thumbnail session; while the program monitor plays there is no strip.
//
//   auto png = co_await extract_thumbnail_strip_png(media, *window_callers, sessions, 16, 160);
//   // empty bytes: no strip now, not an error

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "thumbnails/thumbnail_bounded_decode.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/media.hpp"

namespace tavik::commands::thumbnail {

inline constexpr std::uint32_t kMaxStripCount = 64;
inline constexpr std::uint32_t kMaxStripWidth = 16384;

// max(round(width × H / D), 1) for a picture of W × H with display width D =
// W × pixel aspect (an aspect that is not a finite number above 0 counts as
// 1); max(width, 1) without a picture.
std::uint32_t strip_cell_height(std::uint32_t width, std::uint32_t source_width, std::uint32_t source_height,
                                double pixel_aspect);

// The centres of `count` equal slices of `duration`; the single time 0 for a
// count of 1.
std::vector<double> strip_times(std::uint32_t count, double duration);

// The frames side by side, each resampled (nearest sample) into its cell of
// `width` × strip_cell_height(...), on transparent black. Internal "MLT
// thumbnail strip returned {} frames, expected {}" when the frames are not
// `count`; the cell size's EditRejected; Internal "thumbnail strip width
// overflowed" beyond 32 bits; EditRejected "thumbnail strip width {} exceeds
// 16384"; the conversion's and encoder's errors.
Result<std::vector<std::uint8_t>> encode_strip(std::span<const BgraView> frames, std::uint32_t count,
                                               std::uint32_t width, std::uint32_t source_width,
                                               std::uint32_t source_height, double pixel_aspect);

// The strip PNG of `count` cells `width` wide (a still image's one picture
// in every cell), or empty bytes (no picture, no duration and not a still, a
// count of 0, playback active, an HTML composition that gave
// nothing). EditRejected "thumbnail strip count {} exceeds 64", "thumbnail
// strip dimensions exceed the safe limit" (count × width above 16384) and the
// cell size's, all before any decode; the MLT road's errors.
runtime::Task<Result<std::vector<std::uint8_t>>> extract_thumbnail_strip_png(
    types::MediaItem media, runtime::AsyncSemaphore& caller, SharedThumbnailSessions sessions, std::uint32_t count,
    std::uint32_t width, std::chrono::steady_clock::duration av_decode_budget = kAvDecodeBudget);

}  // namespace tavik::commands::thumbnail
