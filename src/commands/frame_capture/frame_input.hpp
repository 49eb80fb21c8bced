#pragma once
// The render input of one sequence, captured from a window's project: what
// a frame run renders and the validity counters it was captured under.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::frame_capture {

struct MltFrameInput {
    types::Sequence sequence;
    // The project's sequences (for nested clips) and its media pool.
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 0;
    std::uint32_t frame_count = 0;
    // The window domain's counters when the input was captured.
    std::uint64_t sequence_version = 0;
    std::uint64_t generation = 0;
    // None at capture; a caller that may stop the work gives it one.
    std::optional<std::shared_ptr<std::atomic<bool>>> cancel;
    // The window's proxy mode, and whether preview effects are rendered.
    bool use_proxies = false;
    bool preview_effects = true;
};

}  // namespace tavik::commands::frame_capture
