#pragma once
// Scene changes by frame differences: the cuts between shots of a media
// item, found by rendering frames at a fixed rate of one to ten a second
// through the thumbnail worker and comparing the brightness of each frame
// with the one before it. No model runs. `frame_change_score` is also the
// measure the agent's shot-watching tools compare frames with.
//
//   auto changes = co_await detect_scene_changes(sessions->client(), item, 0.0, 12.0);
//   // the source times of the frames that differ from the one before, ascending

#include <cstddef>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "media_embeddings/thumbnail_retry.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::scene_detect {

// A frame that scores at least this against the one before it is a change.
inline constexpr double kChangeThreshold = 10.0;
inline constexpr double kLowestSamplingRate = 1.0;
inline constexpr double kHighestSamplingRate = 10.0;
inline constexpr std::size_t kFramesPerBatch = 12;
// About this many pixels are compared, whatever the frame size.
inline constexpr std::uint64_t kComparedPixels = 50000;

// The mean absolute Rec. 709 luma difference of up to about 50000 pixels
// spread evenly over the two frames, scaled so that black against white is
// 100: 100 for frames of different sizes, 0 for empty ones. Each frame is
// read with its own row stride; pixels past either frame's bytes are left
// out.
double frame_change_score(const mlt::timeline::BgraFrame& a, const mlt::timeline::BgraFrame& b);

// Frames per second sampled from media of `fps`: its rate within 1 to 10
// (1 for a rate that is not a number).
double sampling_rate(double fps);

// The source times sampled from [source_in, source_out] at `rate`: every
// 1 ÷ rate seconds from the start and the end itself, ceil(length × rate) + 1
// times in all.
std::vector<double> sample_times(double source_in, double source_out, double rate);

// `changes` without the times closer than half a sampling interval to the
// last one kept.
std::vector<double> thin_changes(const std::vector<double>& changes, double rate);

// The change times of `item` within [source_in, source_out]: [] when the
// range is not longer than 0; EditRejected "scene detection range must be
// finite and non-negative" for a start that is negative or not finite or an
// end that is not finite. Each batch of 12 frames is rendered through
// `client` at the worker's default size, retried while aborted within
// `retry`; a failed render is PlaybackError "MLT scene frame render failed:
// {error}", a blocking task that dies Internal "MLT scene worker failed:
// {fault}".
runtime::Task<Result<std::vector<double>>> detect_scene_changes(mlt_engine::session::MltThumbnailClient client,
                                                                types::MediaItem item, double source_in,
                                                                double source_out,
                                                                thumbnail_retry::RetryWindow retry = {});

// The page's `params` of the scene analysis: nothing to tune yet; any
// object is accepted and its keys ignored, an array must be empty.
struct SceneDetectionParams {};

}  // namespace tavik::commands::scene_detect

template <>
struct tavik::json::Codec<tavik::commands::scene_detect::SceneDetectionParams>
    : tavik::json::Record<tavik::commands::scene_detect::SceneDetectionParams, "SceneDetectionParams"> {
    static constexpr auto fields = std::tuple{};
};

// Compiled once, in scene_changes.cpp.
TAVIK_JSON_EXTERN(tavik::commands::scene_detect::SceneDetectionParams);
