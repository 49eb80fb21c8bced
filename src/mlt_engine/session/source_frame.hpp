#pragma once
// The frame the source monitor shows for a time: the presentation time at
// or before it, so scrubbing lands on frames the file really has.

#include <cstdint>
#include <expected>
#include <memory>

#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::session {

// What the source worker keeps of its open source for frame renders.
struct SourceFrameState {
    mlt::timeline::CompiledTimeline& graph;
    std::uint32_t rate_num = 0;
    std::uint32_t rate_den = 1;
    std::uint32_t frame_count = 0;
    // None, or an index with no entries, leaves the time as asked.
    std::shared_ptr<const PresentationTimeIndex> presentation;
};

// The nominal frame of t at the source's rate, clamped to the last frame.
std::uint32_t nominal_source_frame(double seconds, std::uint32_t rate_num, std::uint32_t rate_den,
                                   std::uint32_t frame_count);

// The returned frame carries the nominal index, not the one rendered.
std::expected<mlt::timeline::BgraFrame, mlt::MltError> render_source_frame(const SourceFrameState& source,
                                                                           double seconds);

}  // namespace tavik::mlt_engine::session
