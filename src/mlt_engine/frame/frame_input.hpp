#pragma once
// The render input of one sequence, captured from the foreground window's
// project: everything a frame run renders from, and the counters that
// decide afterwards whether a frame rendered from it may still be shown.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::mlt_frame {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct MltFrameInput {
    types::Sequence sequence;
    // The project's sequences (for nested clips) and its media pool.
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    // The window's counters at capture.
    std::uint64_t sequence_version = 0;
    utils::Uuid cache_instance;
    std::uint64_t cache_epoch = 0;
    // The generation of the frame-session lane the input renders on.
    std::uint64_t graph_generation = 0;
    // Empty after capture; a caller that may stop the work gives its copy one.
    CancelFlag cancel;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 0;
    std::uint32_t frame_count = 0;
    bool proxy_mode = false;
    // Chooses the lane too: clip effects rendered or bypassed.
    bool preview_effects_enabled = true;
    // Compiling from this input first lets the stabiliser forget effects
    // that left the project.
    bool reconcile_warp = true;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_acquire); }
};

}  // namespace tavik::commands::mlt_frame
