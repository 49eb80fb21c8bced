#pragma once
// Frames a clip's source can give beyond the clip's own range ("handles"),
// so that a transition has real pictures on both sides of its cut, and the
// two ways of lengthening a source that has too few: a plain clip plays a
// small nested timeline that freezes its first or last frame, a time-warped
// clip gets a widened speed-point clock whose positions stay inside the
// source.

#include <cstdint>
#include <optional>

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"

namespace tavik::mlt_engine::compiler {

// Rate off 1 by more than 2^-52, or speed points.
bool is_time_warped(const mlt::timeline::ClipSpec& clip);

// Still image, solid colour and generated RGBA picture: no media length,
// extendable without limit.
bool is_synthetic_still_source(const mlt::timeline::ClipSource& source);

// The source's length in frames when the clip is time-warped, its source is
// not a synthetic still and its media is known; otherwise none.
CompileResult<std::optional<std::uint32_t>> prepare_transition_overlap(const MediaMap& media,
                                                                      const RenderContext& render,
                                                                      const mlt::timeline::ClipSpec& clip,
                                                                      const types::clip::Clip* origin);

// What a clip played before it was given a frozen head, kept so that a
// frozen tail added later rebuilds one padded source holding both.
struct HeadPad {
    mlt::timeline::ClipSource source;
    std::optional<mlt::timeline::CropSpec> crop;
    std::optional<mlt::timeline::InputColorSpec> input_color;
    std::uint32_t frames = 0;
};

// The layout of a padded source: `pad_before` frozen frames of `first`,
// `length` frames played from `first`, `pad_after` frozen frames of the
// last one played. The caller keeps the sums within u32.
struct SourcePads {
    std::uint32_t pad_before = 0;
    std::uint32_t first = 0;
    std::uint32_t length = 0;
    std::uint32_t pad_after = 0;
};

// A nested one-track timeline playing `source` with the pads above. Crop and
// input colour travel with the inner clips: the graph reads them only on
// media sources.
mlt::timeline::ClipSource freeze_padded_source(mlt::timeline::ClipSource source,
                                               std::optional<mlt::timeline::CropSpec> crop,
                                               std::optional<mlt::timeline::InputColorSpec> input_color,
                                               SourcePads pads, mlt::timeline::TrackKind track_kind,
                                               const mlt::timeline::SequenceProfile& profile,
                                               std::uint32_t sample_rate);

// Handle sizes; none means unlimited.
struct TransitionHandles {
    std::optional<std::uint32_t> head;  // frames the incoming clip can start earlier
    std::optional<std::uint32_t> tail;  // frames the outgoing clip can go on
};

// Frames the outgoing clip can go on after its end, for a transition of
// `duration` frames. `source_frames` is prepare_transition_overlap's answer.
CompileResult<std::optional<std::uint32_t>> tail_handle(const MediaMap& media, const RenderContext& render,
                                                        const mlt::timeline::ClipSpec& clip,
                                                        const types::clip::Clip& origin,
                                                        std::optional<std::uint32_t> source_frames,
                                                        std::uint32_t head_pad_frames, std::uint32_t duration);

// Frames the incoming clip can start earlier.
std::optional<std::uint32_t> head_handle(const mlt::timeline::ClipSpec& clip,
                                         std::optional<std::uint32_t> source_frames, std::uint32_t duration);

// Lengthens the incoming clip's source with frozen frames of its first frame
// when its head handle is short of `before`; records the pad in `head_pad`.
void freeze_incoming_head(mlt::timeline::ClipSpec& clip, std::uint32_t head, std::uint32_t before,
                          std::optional<HeadPad>& head_pad, mlt::timeline::TrackKind track_kind,
                          const mlt::timeline::SequenceProfile& profile, std::uint32_t sample_rate);

// Lengthens the outgoing clip's source by `after` frames past its end:
// frozen frames of its last frame where the tail handle (none: unlimited)
// is short, and one rebuilt source when the clip already has a frozen head.
void freeze_outgoing_tail(mlt::timeline::ClipSpec& clip, std::optional<std::uint32_t> tail, std::uint32_t after,
                          const std::optional<HeadPad>& head_pad, mlt::timeline::TrackKind track_kind,
                          const mlt::timeline::SequenceProfile& profile, std::uint32_t sample_rate);

namespace source_clock {

// The rate at clip frame `frame`: the speed points (linear or held from the
// left point; the playback rate before the first, the last value from the
// last on), or the playback rate without points.
double rate_at(const mlt::timeline::ClipSpec& clip, std::uint64_t frame);

struct Handles {
    std::uint32_t before = 0;
    std::uint32_t after = 0;

    friend bool operator==(const Handles&, const Handles&) = default;
};

// How many of the wanted frames before the start and after the end still
// map to source positions inside 0..source_frames.
Handles available_handles(const mlt::timeline::ClipSpec& clip, std::uint32_t source_frames,
                          std::uint32_t want_before, std::uint32_t want_after);

// Rewrites the clip's speed points and start so that it plays `before`
// frames earlier and `after` frames longer, every position clamped into
// 0..=source_frames-1 (edge frames hold). Rate and duration are left alone:
// the caller lengthens the clip.
void widen_source_clock(mlt::timeline::ClipSpec& clip, std::uint32_t before, std::uint32_t after,
                        std::uint32_t source_frames);

}  // namespace source_clock

}  // namespace tavik::mlt_engine::compiler
