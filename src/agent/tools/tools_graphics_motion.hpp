#pragma once
// How much a picture moves: rendered graphic frames and sequence or export
// frames reduced to small grey (luma) maps, the change from one map to the
// next, the share of a graphic's time it moves, and the findings the model
// is given when the picture stands still while the reference it copies
// keeps moving ("held_still", "stands_still"), with how the reference
// slides over those seconds.
//
//   auto samples = graphic_scores(render_at, 3, duration);          // blocking pool
//   auto spans = held_spans(steps_of(samples->fine_frames));  // the caller's own rule
//   auto stands = stopped(spans, reference_steps, time_map, reference_frames, 30);
//   auto held = motion(result, samples->scores, reference_pct, duration);

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "html_composition/frames.hpp"

namespace tavik::commands::agent_tools::tools_graphics_motion {

// A time span (start, end) in seconds, the start not after the end.
using Span = std::pair<double, double>;

// The byte index of red, green and blue inside a 4-byte pixel.
struct ChannelOrder {
    std::uint8_t red = 0;
    std::uint8_t green = 1;
    std::uint8_t blue = 2;
};
inline constexpr ChannelOrder kBgraOrder{2, 1, 0};
inline constexpr ChannelOrder kRgbaOrder{0, 1, 2};

// The longer side of every scan.
inline constexpr std::uint32_t kScanSide = 96;
// A change score at or above this counts as moving.
inline constexpr double kMovingScore = 0.3;

// A scan before it is stored: luma on 0 to 255, row by row.
struct LumaScan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<double> values;
};

using LumaMap = std::vector<std::uint8_t>;

// Maps of one size sampled at a fixed rate: map i is the picture at
// i / rate seconds.
struct LumaFrames {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<LumaMap> maps;
};

// The picture resampled with a separable tent filter (its support widening
// with the reduction) so that its longer side is 96, then 0.2126 red +
// 0.7152 green + 0.0722 blue of the stored values. `pixels` holds at least
// width × height × 4 bytes (a shorter buffer scans as black).
LumaScan scan_luma(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                   ChannelOrder order);

// Each value rounded to nearest (halves away from zero), kept within 0 to 255.
LumaMap luma_bytes(const LumaScan& scan);

// The mean absolute difference × 100 / 255; exactly 100 for maps of
// different or no size.
double change_score(std::span<const double> a, std::span<const double> b);
double change_score(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

struct MotionSamples {
    std::vector<double> scores;  // one per 0.1 s, the first 0
    LumaFrames frames;           // 10 per second
    LumaFrames fine_frames;      // 10 × oversample per second
};

// The graphic's frame at a composition time, through the HTML engine.
using RenderAt = std::function<html_composition_frames::FrameResult(double seconds)>;

// Samples the first 30 s at most of a graphic (`oversample` samples per
// 0.1 s, 0 and 1 both meaning one): the engine's message when a frame cannot
// be rendered, "unreadable motion frame at composition time {} s" when one
// is shorter than its size. Blocks on the engine: run it on the blocking pool.
std::expected<MotionSamples, std::string> graphic_scores(const RenderAt& render, std::uint32_t oversample,
                                                         double duration);

// The change score of every consecutive pair of maps.
std::vector<double> steps_of(const LumaFrames& frames);

// Writes "moving_pct" (and, with a reference, "reference_moving_pct") into
// `result`; the "held_still" record when the reference moves more than
// twice as much.
std::optional<nlohmann::json> motion(nlohmann::json& result, std::span<const double> scores,
                                     std::optional<std::uint32_t> reference_moving_pct, double duration);

// How the picture slid between its maps at `from` and `to` seconds of
// 10-per-second frames ("left 17% of the frame's width and down 9% of the
// frame's height"); none when it did not (or cannot be told).
std::optional<std::string> slid_over(const LumaFrames& frames, double from, double to);

// From the picture's seconds to the reference's.
using TimeMap = std::function<double(double)>;

double same_second(double seconds);

// The graphic preview's map: the reference's start second in its media
// added; with a known duration above 0, kept below the duration by one
// frame (1 / frame rate, or 0.001 s without a rate), and never below 0.
TimeMap reference_time_map(double start_sec, std::optional<double> duration_secs, double frame_rate);

// The spans, in order, over at least half of which the reference moves
// (its 10-per-second steps at or above 0.3); a span from the reference's
// last step on is dropped.
std::vector<Span> moving(std::span<const Span> spans, std::span<const double> reference_steps,
                         const TimeMap& time_map);

// The "stands_still" record over the spans the reference moves through;
// none when it moves through none. `frame_rate` counts the frames told.
std::optional<nlohmann::json> stopped(std::span<const Span> spans, std::span<const double> reference_steps,
                                      const TimeMap& time_map, const std::optional<LumaFrames>& reference_frames,
                                      double frame_rate);

}  // namespace tavik::commands::agent_tools::tools_graphics_motion
